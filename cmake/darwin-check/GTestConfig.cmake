# GoogleTest as the check's configure sees it: the targets the tests link, with nothing behind them,
# since the check compiles nothing. Found through GTest_DIR, set by scripts/check-mac-configure.
foreach(name gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${name})
        add_library(GTest::${name} INTERFACE IMPORTED)
    endif()
endforeach()
