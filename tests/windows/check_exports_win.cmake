# The DLL's export table is the header's calls, no more and no fewer, and
# it needs no DLL beyond Windows' own (the GCC run-time is linked in).
# Run with -DLIBRARY=<dll> -DHEADER=<Orvo_RS232.h> -DOBJDUMP=<objdump>.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

# Lines of the export name table: "\t[   0] Orvo_rs232Finish".
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [A-Za-z_0-9@]+" rows "${table}")
set(exported)
foreach(row IN LISTS rows)
  string(REGEX REPLACE ".*\\] " "" name "${row}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

file(READ ${HEADER} header)
string(REGEX MATCHALL "ORVO_RS232_API [^(;]*[ *]([A-Za-z_0-9]+)\\(" decls "${header}")
set(declared)
foreach(decl IN LISTS decls)
  string(REGEX REPLACE ".*[ *]([A-Za-z_0-9]+)\\($" "\\1" name "${decl}")
  list(APPEND declared ${name})
endforeach()
list(SORT declared)

if(NOT declared)
  message(FATAL_ERROR "no calls found in ${HEADER}")
endif()
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exported: ${exported}\ndeclared: ${declared}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|user32|advapi32|ws2_32|api-ms-win-.*)\\.dll$")
    message(FATAL_ERROR "${LIBRARY} needs ${dll}, which Windows does not have")
  endif()
endforeach()
message(STATUS "exported: ${exported}")
