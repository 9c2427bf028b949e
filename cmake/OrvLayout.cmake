# orv_concern_include_dirs(<target>)
# A library keeps its headers in include/<concern>/ and its sources in src/<concern>/. Every
# include/ folder is public; every src/ folder is private to the library, so a source includes its
# library's headers by file name alone.
function(orv_concern_include_dirs target)
    set(root ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB public_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/include/*)
    file(GLOB private_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/src/*)
    foreach(dir IN LISTS public_dirs)
        if(IS_DIRECTORY ${dir})
            target_include_directories(${target} PUBLIC ${dir})
        endif()
    endforeach()
    foreach(dir IN LISTS private_dirs)
        if(IS_DIRECTORY ${dir})
            target_include_directories(${target} PRIVATE ${dir})
        endif()
    endforeach()
endfunction()
