# Runs a Windows program under Wine and checks both its exit status and its
# output, which PASS_REGULAR_EXPRESSION alone can't (it ignores the status).
#
#   cmake -DWINE_RUN=<wine-run> -DPROGRAM=<exe> "-DARGUMENTS=<a;b>"
#         -DEXPECT_EXIT=zero|nonzero -DEXPECT_OUTPUT=<regex> -P expect_run.cmake
#
# stdout and stderr are matched together.

execute_process(COMMAND ${WINE_RUN} ${PROGRAM} ${ARGUMENTS}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output
                TIMEOUT 60)
message("exit status: ${status}\n${output}")

if(EXPECT_EXIT STREQUAL "zero")
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "expected exit status 0")
  endif()
elseif(EXPECT_EXIT STREQUAL "nonzero")
  if(NOT status MATCHES "^[0-9]+$" OR status STREQUAL "0")
    message(FATAL_ERROR "expected a non-zero exit status")
  endif()
else()
  message(FATAL_ERROR "EXPECT_EXIT must be zero or nonzero")
endif()

if(NOT output MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match: ${EXPECT_OUTPUT}")
endif()
