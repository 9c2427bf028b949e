# Start-up of the platform library in a program.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_SystemInit.cpp)
