// A static constructor, compiled like the module, so that the binary tests can
// show that their object reader finds one. A priority puts it in a section with
// a long name (".ctors.NNNNN"), which COFF keeps in the string table.

int constructed = 0;

__attribute__((constructor(201))) static void construct() { constructed = 1; }
