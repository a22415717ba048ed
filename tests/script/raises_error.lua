-- Fails on purpose: the host must report the error and exit non-zero.
error("deliberate failure raised by the script")
