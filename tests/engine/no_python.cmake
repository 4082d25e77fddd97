# Stands in for run_case.py when no Python 3 interpreter was found: outside CI the test is
# skipped with a notice, under CI it fails.
if("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "FAILED: python3 not found; under CI the LaTeX engine tests are required "
                      "(install python3 and: ${INSTALL_HINT})")
endif()
message(NOTICE "SKIPPED: python3 not found; the LaTeX engine tests need it, and: ${INSTALL_HINT}")
