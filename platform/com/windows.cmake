# The serial driver of the Windows build: COM ports through Win32. The
# POSIX transports (terminals, pseudo-terminals, sockets) are not in it.
add_library(orvo_comdriver STATIC
  comport_glue_win.cpp
  com_messages.cpp
  transport_com_win.cpp
  transport_none_win.cpp)
target_include_directories(orvo_comdriver PUBLIC ../include/com)
target_link_libraries(orvo_comdriver PUBLIC orvo_clock Threads::Threads)
set_target_properties(orvo_comdriver PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
