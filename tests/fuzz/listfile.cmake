fenlio_add_fuzzer(fuzz_listfile ${CMAKE_CURRENT_SOURCE_DIR}/listfile_fuzz.cpp fenlio_itemlist)
