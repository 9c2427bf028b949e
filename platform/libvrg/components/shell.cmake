# Desktop integration of libvrg (opening files through the portal and the file manager).
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(vrg PUBLIC Qt6::DBus)
