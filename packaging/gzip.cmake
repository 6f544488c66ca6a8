# gzip -9n IN > OUT: no name or time stamp in the header, so the same input
# always gives the same bytes.
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${IN}: ${rc}")
endif()
