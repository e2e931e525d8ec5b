# The scripting benchmark: scripted requests against the fake Resolve module, one-shot runs of resolve.py
# against the kept script, in one run. Not part of ctest; run build/bench/quillmote_script_bench.
add_executable(quillmote_script_bench ${CMAKE_CURRENT_LIST_DIR}/script_bench.cpp)
target_link_libraries(quillmote_script_bench PRIVATE quillmote_backend quillmote_platform_spawn
                      quillmote_test_fakes Threads::Threads)
target_compile_definitions(quillmote_script_bench PRIVATE
  QUILLMOTE_SHIPPED_SCRIPT="${CMAKE_BINARY_DIR}/bin/resolve.py"
  QUILLMOTE_FAKE_RESOLVE_API="${PROJECT_SOURCE_DIR}/tests/fixtures/fake_resolve_scripting"
  QUILLMOTE_SERVED_FIXTURE="${PROJECT_SOURCE_DIR}/tests/fixtures/scripts/served.py")
set_target_properties(quillmote_script_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(quillmote_script_bench resolve_script)
