# E-mail through libcurl's SMTP with TLS required.
find_package(CURL REQUIRED)
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/mail/KLT_MailSender.cpp
)
target_link_libraries(vrm PRIVATE CURL::libcurl)
