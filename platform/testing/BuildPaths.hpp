#pragma once
// Where this build keeps what a test reads or starts: the checkout's folders, the
// programs the tests run, the test servers. Each test program (and test library) that
// needs some of them is given their values by tandrel_build_paths (cmake/Tandrel.cmake)
// in one small unit of its own, so that no other unit's compile line names the
// checkout: a clone at another path then still takes those units from the compiler
// cache. A name used here without its target giving it fails at the link.

namespace tandrel::build_paths {

extern const char TANDREL_TEST_DATA_DIR[];
extern const char TANDREL_SHARED_DIR[];
extern const char TANDREL_SOURCE_DIR[];
extern const char TANDREL_TEST_SERVERS_DIR[];
extern const char TANDREL_PROGRAM[];
extern const char TANDREL_TEST_BACKUP[];
extern const char TANDREL_TEST_WRITER[];
extern const char TANDREL_FORMAT_DOCUMENT[];
extern const char TANDREL_LZFSE_DECODE[];
extern const char TANDREL_LZFSE_DECODER[];
extern const char TANDREL_INDEPENDENT_READER[];
extern const char TANDREL_KEYRING_SESSION_SCRIPT[];
extern const char TANDREL_OBJECT_STORAGE_TESTS_DIR[];
extern const char TANDREL_HELPER_TEST_SERVER[];
extern const char TANDREL_HELPER_PROGRAM[];
extern const char TANDREL_HELPER_PROBE[];
extern const char TANDREL_HELPER_WHOLE_COMPUTER_BACKUP[];
extern const char TANDREL_HELPER_SOURCE_DIR[];

}  // namespace tandrel::build_paths

#define TANDREL_TEST_DATA_DIR ::tandrel::build_paths::TANDREL_TEST_DATA_DIR
#define TANDREL_SHARED_DIR ::tandrel::build_paths::TANDREL_SHARED_DIR
#define TANDREL_SOURCE_DIR ::tandrel::build_paths::TANDREL_SOURCE_DIR
#define TANDREL_TEST_SERVERS_DIR ::tandrel::build_paths::TANDREL_TEST_SERVERS_DIR
#define TANDREL_PROGRAM ::tandrel::build_paths::TANDREL_PROGRAM
#define TANDREL_TEST_BACKUP ::tandrel::build_paths::TANDREL_TEST_BACKUP
#define TANDREL_TEST_WRITER ::tandrel::build_paths::TANDREL_TEST_WRITER
#define TANDREL_FORMAT_DOCUMENT ::tandrel::build_paths::TANDREL_FORMAT_DOCUMENT
#define TANDREL_LZFSE_DECODE ::tandrel::build_paths::TANDREL_LZFSE_DECODE
#define TANDREL_LZFSE_DECODER ::tandrel::build_paths::TANDREL_LZFSE_DECODER
#define TANDREL_INDEPENDENT_READER ::tandrel::build_paths::TANDREL_INDEPENDENT_READER
#define TANDREL_KEYRING_SESSION_SCRIPT ::tandrel::build_paths::TANDREL_KEYRING_SESSION_SCRIPT
#define TANDREL_OBJECT_STORAGE_TESTS_DIR ::tandrel::build_paths::TANDREL_OBJECT_STORAGE_TESTS_DIR
#define TANDREL_HELPER_TEST_SERVER ::tandrel::build_paths::TANDREL_HELPER_TEST_SERVER
#define TANDREL_HELPER_PROGRAM ::tandrel::build_paths::TANDREL_HELPER_PROGRAM
#define TANDREL_HELPER_PROBE ::tandrel::build_paths::TANDREL_HELPER_PROBE
#define TANDREL_HELPER_WHOLE_COMPUTER_BACKUP \
    ::tandrel::build_paths::TANDREL_HELPER_WHOLE_COMPUTER_BACKUP
#define TANDREL_HELPER_SOURCE_DIR ::tandrel::build_paths::TANDREL_HELPER_SOURCE_DIR
