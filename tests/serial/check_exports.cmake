# Run with -DLIBRARY=<path> -DNM=<nm> -DREADELF=<readelf>.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected Orvo_rs232Finish Orvo_rs232GetLine Orvo_rs232GetModemLines Orvo_rs232Init
             Orvo_rs232MarkLineError Orvo_rs232Rd Orvo_rs232RdAvail Orvo_rs232ReadableEvent
             Orvo_rs232ReadableFd
             Orvo_rs232Sent Orvo_rs232SetLine Orvo_rs232SetLineErrorHandler
             Orvo_rs232SetMessageHandler Orvo_rs232SetModemLines Orvo_rs232SetPortOptions
             Orvo_rs232Wrt
             Orvo_rs232WrtNoFlush Orvo_rs232WrtRd)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "libQt")
  message(FATAL_ERROR "${LIBRARY} needs Qt:\n${dynamic}")
endif()
