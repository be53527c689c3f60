// Ids of the test program's own strings (outside the range string_ids.h uses).
#define IDS_TEST_PROGRAM_ONLY 65000
