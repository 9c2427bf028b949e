# Analysis actions: action results and the controller that runs them.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/actions/KLT_SizeActionEval.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/actions/KLT_SizeActionsCtrl.cpp
)

orv_add_test(vrm_actions_ctrl_test THREADED
    SOURCES tests/actions_ctrl_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
if(TARGET vrm_actions_ctrl_test)
    target_compile_definitions(vrm_actions_ctrl_test PRIVATE
        ORV_SMTP_SERVER="${CMAKE_CURRENT_LIST_DIR}/../tests/smtp_test_server.py")
endif()

orv_add_test(vrm_actions_eval_test
    SOURCES tests/actions_eval_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
