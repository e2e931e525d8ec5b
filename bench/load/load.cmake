# The exchange load benchmark: a load generator and the floor server it compares `quillmote serve` with.
# Not part of ctest; run build/bench/quillmote_load_bench (Release build) and see bench/load/README.md.
add_executable(quillmote_floor_server ${CMAKE_CURRENT_LIST_DIR}/floor_server.cpp)
target_link_libraries(quillmote_floor_server PRIVATE quillmote_wire Threads::Threads)
add_executable(quillmote_load_bench ${CMAKE_CURRENT_LIST_DIR}/load_bench.cpp)
target_link_libraries(quillmote_load_bench PRIVATE quillmote_wire Threads::Threads)
set_target_properties(quillmote_floor_server quillmote_load_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/bench)
add_dependencies(quillmote_load_bench quillmote quillmote_floor_server)
# What a crowd of unauthenticated connections costs serve in memory.
add_executable(quillmote_crowd_bench ${CMAKE_CURRENT_LIST_DIR}/crowd_bench.cpp)
target_link_libraries(quillmote_crowd_bench PRIVATE quillmote_wire)
set_target_properties(quillmote_crowd_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(quillmote_crowd_bench quillmote)
