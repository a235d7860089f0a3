fenlio_add_fuzzer(fuzz_listing ${CMAKE_CURRENT_SOURCE_DIR}/listing_fuzz.cpp fenlio_collector)
