# The test programs that open no window: CI builds just these with the thread sanitizer
# (target qrm_tsan_tests) and runs them by their label "tsan". The worker tests give the workers no
# report; the tests that record the reports as messages in real windows stay out.
set(QRM_TSAN_TESTS test_base test_system test_registry test_registry_live test_net test_store test_store_faults
    test_lbproto lbquery_workers_tests lbquery_workers_sim_tests)
if(QRM_BUILD_TESTS)
    add_custom_target(qrm_tsan_tests)
endif()

# qrm_add_test(NAME SOURCES src... LIBS lib...)
# One GoogleTest executable; every TEST becomes its own CTest case so the suite runs in parallel.
function(qrm_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    find_package(GTest REQUIRED)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} qrm_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Each case is labelled with its subsystem, the first folder below tests/ (ctest -L wizard;
    # ctest -L '^server$' leaves out serverprefs), and "tsan" when it runs under that sanitizer.
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" labels "${folder}")
    if(name IN_LIST QRM_TSAN_TESTS)
        list(APPEND labels tsan)
        add_dependencies(qrm_tsan_tests ${name})
    endif()
    include(GoogleTest)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300)
    # A list given to gtest_discover_tests' PROPERTIES reaches the tests split into separate
    # arguments, so only its first entry would be set; the environment and labels are set
    # afterwards on the discovered list instead (<target>_TESTS, defined while CTest reads the includes).
    # No desktop bus: Qt would connect to the machine's and leave allocations the leak checker reports.
    # The adapter's settings come from the registry file, never from this machine's interfaces
    # (the network lab's tests give their programs the kernel's, inside lab hosts).
    set(env "QRM_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QRM_SOURCE_DIR=${CMAKE_SOURCE_DIR};QRM_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests;QT_QPA_PLATFORM=offscreen;QRM_MESSAGEBOX=stderr;QRM_NETWORK_SETTINGS=registry;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent")
    set(envfile ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
    file(WRITE ${envfile} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==] LABELS [==[${labels}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envfile})
endfunction()

# qrm_test_needs(TARGET program...)
# A test target that runs programs built elsewhere in the tree, possibly in folders configured
# later: the dependencies are added once every folder is configured (qrm_resolve_test_needs).
function(qrm_test_needs target)
    set_property(GLOBAL APPEND PROPERTY QRM_TESTS_WITH_NEEDS ${target})
    set_property(GLOBAL APPEND PROPERTY QRM_TEST_NEEDS_${target} ${ARGN})
endfunction()

# Called at the end of the top-level CMakeLists.txt, once every program is defined.
function(qrm_resolve_test_needs)
    get_property(targets GLOBAL PROPERTY QRM_TESTS_WITH_NEEDS)
    foreach(target ${targets})
        get_property(programs GLOBAL PROPERTY QRM_TEST_NEEDS_${target})
        add_dependencies(${target} ${programs})
    endforeach()
endfunction()
