fenlio_add_fuzzer(fuzz_journal ${CMAKE_CURRENT_SOURCE_DIR}/journal_fuzz.cpp fenlio_run)
