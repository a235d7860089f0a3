// fenlio-cli's help and usage errors, as a seller reads them: Chinese, with
// the command, option and file names as scripts type them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/deployment.h"
#include "base/paths.h"
#include "platform/process.h"
#include "support/program_run.h"
#include "support/seller_text.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio::cli {
namespace {

// The names the help and the errors quote as they are, longest first so
// that none leaves a piece of a longer one behind.
std::vector<std::string> quotedNames(std::vector<std::string> more = {}) {
  // Order matters: with "check" ahead of "check-services", taking the shorter name out would leave
  // "-services" to be reported as an English word.
  std::vector<std::string> names = {"options/options.ini",
                                    "--include-changed",
                                    "--retry-failed",
                                    "FENLIO_DEPLOY",
                                    "FENLIO_STORE",
                                    "check-services",
                                    "taobao.item.get",
                                    "PACKAGE.csv",
                                    "ANSWER.xml",
                                    "ITEMS.txt",
                                    "deploy.ini",
                                    "options.ini",
                                    "export-xls",
                                    "fenlio-cli",
                                    "fenlio.db",
                                    "temp.xlsx",
                                    "--new-only",
                                    "--overwrite",
                                    "--out-dir",
                                    "--options",
                                    "--version",
                                    "--deploy",
                                    "--layout",
                                    "--header",
                                    "--store",
                                    "--fresh",
                                    "--help",
                                    "--mode",
                                    "--list",
                                    "--out",
                                    "--id",
                                    "category",
                                    "generate",
                                    "collect",
                                    "history",
                                    "preview",
                                    "repair",
                                    "remove",
                                    "check",
                                    "watch",
                                    "Excel",
                                    "xlsx",
                                    "shop",
                                    "item",
                                    "list",
                                    "add",
                                    "run",
                                    "map",
                                    "CSV",
                                    "csv",
                                    "txt"};
  // The caller's names go in front because they can hold the fixed ones: a path may end in
  // deploy.ini.
  more.insert(more.end(), names.begin(), names.end());
  return more;
}

// Runs the real fenlio-cli and reads its status and both outputs. The folder variables are changed
// in the test's own environment, which the program started from it inherits, so the paths
// functions called here and the help printed there speak of the same folders.
class CliWords : public ::testing::Test {
 protected:
  // The user's folders moved into the test's own, on either system.
  void SetUp() override {
    for (const char* name : kFolderVariables) {
      const char* value = std::getenv(name);
      // The old value is copied before the variable changes, as getenv's pointer need not outlive
      // that. An unset variable is kept as nullopt, so TearDown removes it again rather than
      // leaving it empty.
      saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
      testing::setEnvironment(name, temp_.file(name));
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) testing::setEnvironment(name, value);
  }

  // Every run uses the same two files for its output; a ProgramRun has the text itself, so an
  // earlier result can still be compared after another run.
  testing::ProgramRun run(const std::string& line) {
    return testing::runProgramLine("fenlio-cli", line, temp_.file("out.txt"), temp_.file("err.txt"));
  }

  static constexpr const char* kFolderVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "APPDATA", "LOCALAPPDATA"};
  testing::TempDir temp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The folders are this system's, as the functions that choose them say
// (Linux: the XDG ones; Windows: %APPDATA%, %LOCALAPPDATA%, Documents).
TEST_F(CliWords, TheHelpNamesThisSystemsFoldersInChinese) {
  const testing::ProgramRun r = run("--help");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("用法：fenlio-cli [--options 文件] [--deploy 文件] [--store 文件] 命令 [参数]\n", 0), 0u)
      << r.out;

  const std::string settings = paths::userConfigDir();
  const std::string data = paths::userDataDir();
  // The variables moved them: the help cannot have them from anywhere else.
  EXPECT_EQ(settings.rfind(temp_.path(), 0), 0u) << settings;
  EXPECT_EQ(data.rfind(temp_.path(), 0), 0u) << data;
  std::vector<std::string> folders = {paths::programDir(), settings, data, paths::configDir(), paths::dataDir()};
  // These are paths of deploy.ini files. They join the folders so that both the search below and
  // the check for English words know them.
  for (const std::string& candidate : deploymentSearchPath()) folders.push_back(candidate);
  // An empty name would match a line of four blanks and prove nothing, so a system without a
  // documents folder adds none.
  if (const std::string documents = platform::userDocumentsFolder(); !documents.empty()) folders.push_back(documents);
  for (const std::string& folder : folders) {
    // Indent and line end are part of the match, so a folder is not found merely as the start of a
    // longer path, such as its own deploy.ini.
    EXPECT_NE(r.out.find("    " + folder + "\n"), std::string::npos) << folder << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("程序文件夹中有 deploy.ini 而且可以写入时（构建文件夹或便携文件夹）"), std::string::npos);

  // Every command, its options as scripts and the timer type them.
  for (const char* usage :
       {"  fenlio-cli collect --mode 单品|列表|店铺 地址 --list ITEMS.txt [--new-only]\n",
        "  fenlio-cli generate --list ITEMS.txt --out PACKAGE.csv [--layout 4|5] [--overwrite] [--fresh]",
        "  fenlio-cli watch add 地址 [--mode 店铺|列表] | watch remove 地址 | watch list | watch run --out-dir 文件夹 "
        "[--include-changed] [--retry-failed]\n",
        "  fenlio-cli history [--out 文件.csv [--overwrite]]\n", "  fenlio-cli check-services [--id 宝贝ID]\n",
        "  fenlio-cli check PACKAGE.csv\n", "  fenlio-cli repair PACKAGE.csv\n",
        "  fenlio-cli export-xls ITEMS.txt [--out 文件.xlsx]\n", "  fenlio-cli preview --list ITEMS.txt\n",
        "  fenlio-cli map --layout 4|5 --id 宝贝ID ANSWER.xml"}) {
    EXPECT_NE(r.out.find(usage), std::string::npos) << usage;
  }
  // In the order of their names on every system, whatever order they registered in.
  std::size_t last = 0;
  // The blank after each name keeps "check " from matching the check-services line.
  for (const char* name : {"check ", "check-services ", "collect ", "export-xls ", "generate ", "history ", "map ",
                           "preview ", "repair ", "watch "}) {
    // Line break and indent tie the match to the start of a usage line, not to the name in running
    // text.
    const std::size_t at = r.out.find("\n  fenlio-cli " + std::string(name));
    EXPECT_GT(at, last) << name;
    // A name not found leaves last as it was, so the next one is still compared with a real
    // position. The usage lines above already cover that each of these commands is there.
    last = at == std::string::npos ? last : at;
  }

  // Longer folders first: a deploy.ini's path holds its folder.
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // An empty result means no English word is left once the quoted names are taken out. The folders
  // count as names too, since their paths hold Latin letters.
  EXPECT_EQ(testing::englishWordIn(r.out, quotedNames(folders)), "") << r.out;

  // Without a command: the same help on standard error, and a usage status.
  const testing::ProgramRun bare = run("");
  // No command is a usage error: status 2 and nothing on standard output, so a script that reads
  // the output does not take the help for a result.
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, r.out);
}

TEST_F(CliWords, UsageErrorsAreOneChineseLine) {
  // The test never creates this file, nor p.csv or a.xml, so these errors have to come from the
  // arguments alone.
  const std::string list = temp_.file("items.txt");
  struct Case {
    std::string line;
    std::string says;
  };
  // A missing value and an empty one are told apart: --options ends the line, while '' gives
  // --store an empty file name. "map a.xml" lacks --layout as well, yet the error asks for --id.
  const Case cases[] = {
      {"bogus", "不认识的命令：bogus（见 fenlio-cli --help）"},
      {"--options", "--options 后面要有值"},
      {"--store '' history", "--store 后面要有文件名"},
      {"collect --list '" + list + "' x", "collect: 请用 --mode"},
      {"collect --mode shop --list '" + list + "' x --nope", "collect: 不认识的选项：--nope"},
      {"generate --out p.csv", "generate: 请用 --list ITEMS.txt 给出宝贝列表文件"},
      {"history --overwrite", "history: --overwrite 要和 --out 文件.csv 一起用"},
      {"map a.xml", "map: 请用 --id 宝贝ID 给出宝贝 ID"},
      {"check", "check: 请给出要检查的数据包 PACKAGE.csv"},
      {"check-services extra", "check-services: 多余的参数：extra"},
      {"export-xls", "（用法：fenlio-cli export-xls ITEMS.txt [--out 文件.xlsx]）"},
      {"watch", "watch: 请给出 add、remove、list 或 run"},
      {"watch bogus", "watch: 不认识的子命令：bogus（add、remove、list、run）"},
      {"watch run", "watch run: 请用 --out-dir 文件夹 给出保存数据包的文件夹"},
  };
  for (const Case& c : cases) {
    const testing::ProgramRun r = run(c.line);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.line << "\n" << r.err;
    // One line end means one message, without the whole help behind it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.line << "\n" << r.err;
    // The words typed in the cases can come back in the messages and are let through as names.
    EXPECT_EQ(testing::englishWordIn(r.err, quotedNames({list, "p.csv", "a.xml", "bogus", "extra", "--nope"})), "")
        << r.err;
  }
}

}  // namespace
}  // namespace fenlio::cli
