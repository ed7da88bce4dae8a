# The serial driver of the Windows build: the driver, its network ports and
# the pacer as on every system (sockets through Winsock), COM ports through
# Win32. Virtual ports (pseudo-terminals) are POSIX only
# (transport_none_win.cpp).
add_library(orvo_comdriver STATIC
  comport.cpp
  com_messages.cpp
  line_settings.cpp
  line_mismatch.cpp
  port_options.cpp
  strict_line.cpp
  net_socket_win.cpp
  tcp_port.cpp
  telnet_codec.cpp
  transport_com_win.cpp
  transport_network.cpp
  transport_network_client.cpp
  transport_none_win.cpp
  transport_paced.cpp
  wire_timing.cpp
  wire_timing_win.cpp
  wire_timing_model.cpp)
target_include_directories(orvo_comdriver PUBLIC ../include/com)
target_link_libraries(orvo_comdriver PUBLIC orvo_clock Threads::Threads ws2_32)
set_target_properties(orvo_comdriver PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
