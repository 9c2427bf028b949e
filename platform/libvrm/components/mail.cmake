# E-mail through libcurl's SMTP with TLS required. libcurl is loaded at the first send
# (dlopen), so only its headers are needed here.
find_package(CURL REQUIRED)
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/mail/KLT_MailSender.cpp
)
target_include_directories(vrm PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(vrm PRIVATE ${CMAKE_DL_LIBS})
