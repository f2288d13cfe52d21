#include "folder/tool_receipt.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(ToolReceipt, ListsEachEntryPointsInstallPath) {
  const struct {
    const char* what;
    const char* receipt;
    std::vector<std::string> paths;
  } cases[] = {
      {"as uv writes it",
       "[tool]\n"
       "requirements = [{ name = \"vesko-search\", url = \"file:///C:/x/wheels/vesko_search-1-py3-none-any.whl\" }]\n"
       "python = \"3.13\"\n"
       "entrypoints = [\n"
       "    { name = \"vesko-search\", install-path = \"C:/Users/jo/vesko/bin/vesko-search.exe\" },\n"
       "    { name = \"vs\", install-path = \"C:/Users/jo/vesko/bin/vs.exe\", from = \"vesko-search\" },\n"
       "]\n",
       {"C:/Users/jo/vesko/bin/vesko-search.exe", "C:/Users/jo/vesko/bin/vs.exe"}},
      {"first key, literal and escaped strings",
       "entrypoints = [{install-path='C:\\a b\\bin\\x.exe'}, { name = \"y\",install-path=\"/o \\\"q\\\"/\\\\y\" }]",
       {"C:\\a b\\bin\\x.exe", "/o \"q\"/\\y"}},
      {"no entry points", "[tool]\nentrypoints = []\n", {}},
      {"the name elsewhere is no key",
       "requirements = [{ name = \"install-path\" }]\n# install-path = \"/etc/passwd\"\nx.install-path = \"/a\"\n",
       {}},
      {"broken strings are passed over",
       "entrypoints = [{ install-path = \"/a\\tb\" }, { install-path = \"/cut\n\" }, { install-path = \"/end",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receipt_command_paths(c.receipt), c.paths);
  }
}

}  // namespace
}  // namespace vesko
