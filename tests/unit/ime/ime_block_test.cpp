// Another client of the desktop made the shared-data block first: this one logs the failure,
// goes on without a block and never writes the other's flag.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ime/shared_block.h"
#include "log/znlog.h"
#include "win/handles/handles.h"

namespace {

TEST(ImeSharedBlock, SecondInstanceLogsAndLeavesTheFirstBlockAlone) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() / "ime_block_test.log";
  std::filesystem::remove(log);
  znlog::set_path(log.wstring());
  znlog::set_debug(1);
  znlog::set_echo(false);

  znwin::unique_handle first(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                                  L"Local\\ClntSharedData{91D51700-E7D5-4dd8-8C3F-A7A5C9E15EF2}"));
  ASSERT_TRUE(first);
  znwin::unique_view view(::MapViewOfFile(first.get(), FILE_MAP_WRITE, 0, 0, 4));
  ASSERT_TRUE(view);
  const std::uint32_t mark = 7;
  std::memcpy(view.get(), &mark, 4);

  EXPECT_FALSE(znclient::ime::open_shared_block());
  EXPECT_FALSE(znclient::ime::open_shared_block());  // tried once per process
  znclient::ime::write_shared_flag(1);
  std::uint32_t now = 0;
  std::memcpy(&now, view.get(), 4);
  EXPECT_EQ(now, mark);

  znlog::set_debug(0);
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string lines = text.str();
  const std::string line = "CDlgIme::OnInitDialog|g_mapping_csd == NULL|CreateFileMapping fails";
  EXPECT_NE(lines.find(line), std::string::npos) << lines;
  EXPECT_EQ(lines.find(line), lines.rfind(line)) << "logged once";
  in.close();
  std::filesystem::remove(log);
}

}  // namespace
