#include "update/app_updater.h"
#include "base/files.h"
#include "base/format.h"
#include "platform/sha256.h"
#include "update/archive_internal.h"
#include "update/assets_internal.h"
#include "update/handover.h"
#include "update/release_client_internal.h"
#include "update/temp_folder.h"

namespace tarnwick::update {
namespace {

// Moves `source` to `target`, copying when a rename cannot.
base::Status moveOrCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::rename(source, target, error);
  if (!error) return {};
  return copyFilePath(source, target);
}

// The hand-over is the one step that differs by system, and it differs in kind: Windows
// refuses to replace a running executable, so a batch script waits for the program to end
// and copies the new file over it; Linux can rename over a running file, so the program
// does it itself and then starts the new one. Hence the system tests in this file.
#ifndef _WIN32
// Puts the new executable in place beside the old one: written next to it, compared with
// the verified file, then renamed over it. A running program keeps its old image.
base::Status replaceRunningExecutable(const std::filesystem::path& target, const std::filesystem::path& fresh) {
  auto expected = platform::sha256FileHex(fresh);
  if (!expected) return base::fail(expected.error());
  auto beside = target.parent_path() / ("." + base::pathToUtf8(target.filename()) + ".new");
  if (auto copied = copyFilePath(fresh, beside); !copied) return copied;
  auto written = platform::sha256FileHex(beside);
  std::error_code error;
  if (!written || *written != *expected) {
    std::filesystem::remove(beside, error);
    return base::fail(base::format("%s: copy does not match the download", base::pathToUtf8(beside)));
  }
  std::filesystem::rename(beside, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(beside, ignored);
    return base::fail(base::Error::system("replace " + base::pathToUtf8(target), error));
  }
  return {};
}
#endif

}  // namespace

AppUpdater::AppUpdater(ReleaseClient& client) : client_(client) {}

AppCheckResult AppUpdater::CheckApp() {
  AppCheckResult result;
  result.Current = client_.options().endpoints.appVersion;
  const std::string& repository = client_.options().endpoints.appReleaseRepository;
  if (repository.empty()) {
    result.Message = "manual";
    return result;
  }
  auto release = client_.fetchJSON(client_.releaseApi(repository, "/releases/latest"));
  if (!release) {
    result.Message = release.error().text();
    return result;
  }
  result.Latest = versionFromTag(release->TagName);
  result.HasUpdate = VersionLess(result.Current, result.Latest);
  if (auto choice = pickAppAsset(release->Assets)) {
    result.DownloadURL = choice->asset.BrowserDownloadURL;
    result.IsZip = choice->isZip;
    result.Integrity = integrityFor(*release, choice->asset);
  }
  return result;
}

base::Status AppUpdater::ApplyAppUpdate(const std::string& url, bool isZip, const AssetIntegrity& integrity,
                                        const StopCallback& beforeHandOver) {
  if (url.empty()) return base::fail("no download url");
  auto program = client_.programPath();
  if (!program) return base::fail(program.error());
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(*program, error);
  if (error) {
    target = std::filesystem::absolute(*program, error);
    if (error) return base::fail(base::Error::system("resolve " + base::pathToUtf8(*program), error));
  }
#ifdef _WIN32  // the batch script hand-over, see above
  // Checked before anything is downloaded: the script could not quote this folder.
  if (auto safe = checkBatchPath(base::pathToUtf8(target)); !safe) return safe;
#endif

  AssetIntegrity checked = integrity;
  if (checked.assetName.empty()) checked.assetName = url.substr(url.find_last_of('/') + 1);
  if (auto verifiable = requireIntegritySource(checked); !verifiable) return verifiable;

  auto made = makeTempFolder("tarnwick-upd-");
  if (!made) return base::fail(made.error());
  TempFolder folder(*made);
  auto download = folder.path() / "download.bin";
  if (auto downloaded = client_.downloadFile(url, download, client_.options().limits.programBytes); !downloaded) {
    return base::fail(base::errorf("download: %w", downloaded.error()));
  }
  if (auto verified = client_.verifyDownload(download, checked); !verified) return verified;

  auto fresh = folder.path() / "Tarnwick.new.exe";
  if (isZip || looksLikeZip(download)) {
    std::uint64_t entryLimit = client_.options().limits.archiveEntryBytes;
    auto extracted = looksLikeGzip(download) ? extractClientFromTarGz(download, folder.path(), entryLimit)
                                             : extractWindowsClientFromZip(download, folder.path(), entryLimit);
    if (!extracted) return base::fail(extracted.error());
    if (auto moved = moveOrCopy(*extracted, fresh); !moved) return moved;
  } else {
    if (auto moved = moveOrCopy(download, fresh); !moved) return moved;
  }

  if (beforeHandOver) beforeHandOver();
#ifdef _WIN32  // see the hand-over note above
  if (auto started = handOverToBatchScript(target, fresh, folder.path()); !started) return started;
  // The script removes the folder once it has copied the new executable.
  folder.keep();
#else
  if (auto replaced = replaceRunningExecutable(target, fresh); !replaced) return replaced;
  if (auto started = handOverToShell(target); !started) return started;
#endif
  return {};
}

}  // namespace tarnwick::update
