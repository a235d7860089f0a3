fenlio_add_fuzzer(fuzz_response ${CMAKE_CURRENT_SOURCE_DIR}/response_fuzz.cpp fenlio_engine)
target_include_directories(fuzz_response PRIVATE ${PROJECT_SOURCE_DIR}/tests)
