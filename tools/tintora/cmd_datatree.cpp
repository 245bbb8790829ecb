// tintora data-tree: install the default color data tree made by the build into
// the documents folder, and show where it lives.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "cli.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using cli::Args;
using cli::Context;

std::string SourceTree() {
  // A relocated build may point elsewhere.
  std::string set = platform::GetSettingOr("TINTORA_DATA_TREE_SOURCE", "");
  if (!set.empty()) return set;
  // An installed tintora takes the tree installed with it (PREFIX/share/tintora).
  const std::string folder = platform::ExecutableFolder();
  if (!folder.empty()) {
    fs::path installed = fs::path(folder).parent_path() / "share" / "tintora" / "km_data_cms_pinetta_v010";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed.string();
  }
  return TINTORA_DEFAULT_DATA_TREE;
}

// A fresh name beside `target` for staging a copy.
fs::path StagingPath(const fs::path& target) {
  std::random_device rd;
  return target.parent_path() / ("." + target.filename().string() + ".tmp" + std::to_string(rd()));
}

void CopyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove_all(to, ec);
    throw cli::Failure("cannot copy " + from.string() + " to " + to.string());
  }
}

// Copies `from` to a staging folder and only then puts it in place of `to`, so
// that an interrupted install never leaves a half-copied tree behind.
void ReplaceWithCopy(const fs::path& from, const fs::path& to) {
  fs::path staging = StagingPath(to);
  CopyTree(from, staging);
  std::error_code ec;
  fs::path old;
  if (fs::exists(to, ec)) {
    old = StagingPath(to);
    fs::rename(to, old, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      throw cli::Failure("cannot replace " + to.string());
    }
  }
  fs::rename(staging, to, ec);
  if (ec) {
    std::error_code ec2;
    if (!old.empty()) fs::rename(old, to, ec2);
    fs::remove_all(staging, ec2);
    throw cli::Failure("cannot install " + to.string());
  }
  if (!old.empty()) fs::remove_all(old, ec);
}

int Install(Context& ctx, Args& args) {
  bool force = cli::TakeFlag(args, "--force");
  cli::NoMoreArgs(args);
  const fs::path source = SourceTree();
  const fs::path root = ctx.DataTreeRoot();
  std::error_code ec;
  if (!fs::is_directory(source / "r", ec))
    throw cli::Failure("the default data tree of this build is missing: " + source.string());
  ctx.out->Columns({"status", "path"});
  if (fs::exists(root, ec)) {
    if (!force) {
      ctx.out->Row({std::string("present"), root.string()});
      return 0;
    }
    // Renew r/ only: w/ holds the user's own data.
    ReplaceWithCopy(source / "r", root / "r");
    if (!fs::exists(root / "w", ec) && fs::is_directory(source / "w", ec)) CopyTree(source / "w", root / "w");
    ctx.out->Row({std::string("renewed"), root.string()});
    return 0;
  }
  if (!platform::MakeDirectories(root.parent_path().string()))
    throw cli::Failure("cannot create " + root.parent_path().string());
  ReplaceWithCopy(source, root);
  ctx.out->Row({std::string("installed"), root.string()});
  return 0;
}

int Run(Context& ctx, Args& args) {
  std::string sub = cli::TakeWord(args, "sub-command");
  if (sub == "install") return Install(ctx, args);
  if (sub == "path") {
    cli::NoMoreArgs(args);
    ctx.out->Columns({"path"});
    ctx.out->Row({ctx.DataTreeRoot()});
    return 0;
  }
  throw cli::UsageError("unknown sub-command " + sub);
}

static cli::Registrar reg({"data-tree", {"data-tree install [--force]", "data-tree path"}, Run});

}  // namespace
