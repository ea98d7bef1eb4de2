# Writes the gzipped manual page of a program from its --help with help2man.
#
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DSUMMARY=... -DVERSION=...
#         -DOUTPUT=name.1.gz -P man-page.cmake
#
# A program without --version gets the project's version.
foreach(var HELP2MAN PROGRAM NAME SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man-page: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
set(version_option "")
if(NOT rc EQUAL 0)
  set(version_option "--version-string=${VERSION}")
endif()

string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
get_filename_component(page_dir ${page} DIRECTORY)
file(MAKE_DIRECTORY ${page_dir})
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${SUMMARY} ${version_option}
          --output=${page} ${PROGRAM}
  RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "man-page: help2man failed for ${NAME}")
endif()
# -n leaves out the time stamp, so that the same page compresses the same.
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "man-page: gzip failed for ${page}")
endif()
