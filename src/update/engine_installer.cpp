/*
 * Installs engines into the bin folder, either by copying a copy shipped next to the program or by
 * downloading a release asset through the ReleaseClient. EnsureCoreForEngine sets the order: keep
 * an installed engine, then copy the shipped copies, then download the requested channel, and for
 * "pre" fall back to stable. UpdateCoreForEngine downloads into a temporary folder, verifies,
 * unpacks and makes the new binary answer a version query before replacing the installed file.
 * Shipped seeds are removed once their copy is in place.
 */
#include <system_error>

#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "engines/executable_search.h"
#include "paths/paths.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "update/archive_internal.h"
#include "update/assets_internal.h"
#include "update/engine_installer.h"
#include "update/engine_installer_internal.h"
#include "update/release_client_internal.h"
#include "update/run_command_internal.h"
#include "update/temp_folder.h"

namespace tarnwick::update {
namespace {

// A found or copied file must exceed this many bytes to count as a real engine.
constexpr std::uintmax_t kShippedEngineMinimum = 1024;
constexpr unsigned kExecutableMode = 0755;
constexpr std::chrono::seconds kVersionAnswerLimit{15};

using engines::Engine;

base::Result<std::filesystem::path> installedTarget(Engine engine) {
  auto bin = paths::BinDir();
  if (!bin) return bin;
  return *bin / engines::executableName(engine);
}

}  // namespace

bool filePresent(const std::filesystem::path& path) { return base::isNonEmptyFile(path); }

// Compares absolute normalized paths without regard to ASCII case, so "./bin/../bin/X" and "bin/x"
// match. If either path cannot be made absolute, only the lexically normalized forms are compared,
// and case then matters.
bool sameFilePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code errorA;
  std::error_code errorB;
  auto absoluteA = std::filesystem::absolute(a, errorA);
  auto absoluteB = std::filesystem::absolute(b, errorB);
  if (errorA || errorB) return a.lexically_normal() == b.lexically_normal();
  return base::toLowerAscii(base::pathToUtf8(absoluteA.lexically_normal())) ==
         base::toLowerAscii(base::pathToUtf8(absoluteB.lexically_normal()));
}

// Copies each regular ".dll" file from source to target. Unreadable files and failed writes are
// skipped, so the status only reports a folder that cannot be listed.
base::Status copySidecars(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::directory_iterator it(source, error);
  if (error) return base::fail(base::Error::system("read folder " + base::pathToUtf8(source), error));
  for (const auto& entry : it) {
    std::error_code kindError;
    if (!entry.is_regular_file(kindError)) continue;
    std::string name = base::pathToUtf8(entry.path().filename());
    if (!base::toLowerAscii(name).ends_with(".dll")) continue;
    auto content = base::readFile(entry.path());
    if (!content) continue;
    (void)platform::writeFile(target / entry.path().filename(), *content, base::kFileMode);
  }
  return {};
}

// A seed that is the installed file itself is kept, since deleting it would remove the engine. For
// sing-box, ".dll" files beside the seed whose names hold "cronet" or "sing" are removed too. All
// removal errors are ignored.
void removeSeedAtFor(const std::filesystem::path& seed, Engine engine) {
  if (seed.empty()) return;
  auto target = installedTarget(engine);
  if (target && sameFilePath(seed, *target)) return;
  std::error_code ignored;
  std::filesystem::remove(seed, ignored);
  if (engine != Engine::SingBox) return;
  std::filesystem::directory_iterator it(seed.parent_path(), ignored);
  if (ignored) return;
  for (const auto& entry : it) {
    std::error_code kindError;
    if (!entry.is_regular_file(kindError)) continue;
    std::string lower = base::toLowerAscii(base::pathToUtf8(entry.path().filename()));
    if (lower.ends_with(".dll") &&
        (lower.find("cronet") != std::string::npos || lower.find("sing") != std::string::npos)) {
      std::error_code removeError;
      std::filesystem::remove(entry.path(), removeError);
    }
  }
}

// The program path is resolved through canonical, falling back to the raw path. The first
// candidate larger than kShippedEngineMinimum wins, so a file of 1024 bytes or less is passed
// over.
base::Result<std::filesystem::path> findBundledBinary(const ReleaseClient& client, std::string_view fileName) {
  auto notFound = [&] { return base::fail(base::format("bundled %s not found next to app", fileName)); };
  auto program = client.programPath();
  if (!program) return notFound();
  std::error_code error;
  auto resolved = std::filesystem::canonical(*program, error);
  std::filesystem::path folder = (error ? *program : resolved).parent_path();
  std::filesystem::path name = base::pathFromUtf8(fileName);
  const std::filesystem::path candidates[] = {folder / name, folder / "bin" / name, folder / "core" / name,
                                              folder / ".." / "Resources" / name, folder / ".." / ".." / ".." / name};
  for (const auto& candidate : candidates) {
    auto cleaned = candidate.lexically_normal();
    if (base::fileSizeOrZero(cleaned) > kShippedEngineMinimum) return cleaned;
  }
  return notFound();
}

void removeBundledSeedFor(const ReleaseClient& client, Engine engine) {
  auto seed = findBundledBinary(client, engines::executableName(engine));
  if (seed) removeSeedAtFor(*seed, engine);
}

EngineInstaller::EngineInstaller(ReleaseClient& client) : client_(client) {}

// Returns true only when a copy happened. The seed is deleted only when the copied target exceeds
// kShippedEngineMinimum, so a short copy keeps the seed for another try.
bool EngineInstaller::installBundledEngine(Engine engine) {
  auto target = installedTarget(engine);
  if (!target) return false;
  if (filePresent(*target)) {
    removeBundledSeedFor(client_, engine);
    return false;
  }
  auto seed = findBundledBinary(client_, engines::executableName(engine));
  if (!seed) return false;
  if (!platform::createDirectories(target->parent_path(), base::kFolderMode)) return false;
  if (!copyFilePath(*seed, *target)) return false;
  (void)copySidecars(seed->parent_path(), target->parent_path());
  if (base::fileSizeOrZero(*target) > kShippedEngineMinimum) removeSeedAtFor(*seed, engine);
  return true;
}

// Both engines are always tried before the results are combined.
bool EngineInstaller::InstallBundledCore() {
  bool singBox = installBundledEngine(Engine::SingBox);
  bool shoes = installBundledEngine(Engine::Shoes);
  return singBox || shoes;
}

bool EngineInstaller::CorePresentFor(Engine engine) {
  auto target = installedTarget(engine);
  return target && filePresent(*target);
}

base::Result<std::filesystem::path> EngineInstaller::ResolvedCorePathFor(Engine engine) {
  auto found = engines::findExecutables(engine, {.beyondInstalledFolder = engine == Engine::Shoes});
  if (!found.empty()) return found.front().path;
  return base::fail(engine == Engine::SingBox ? "core binary not found in data dir" : "shoes binary not found");
}

// When no version parses, the trimmed raw output is returned; any failure gives an empty string.
std::string EngineInstaller::InstalledCoreVersionFor(Engine engine) {
  auto binary = ResolvedCorePathFor(engine);
  if (!binary) return {};
  CommandOutput run = runCmd(*binary, engines::versionArguments());
  if (!run.status) return {};
  std::string version = engines::parseVersion(engine, run.output);
  return version.empty() ? std::string(base::trimSpace(run.output)) : version;
}

std::string EngineInstaller::repositoryFor(Engine engine) const {
  return engine == Engine::Shoes ? client_.options().endpoints.shoesRepository
                                 : std::string(engines::kSingBoxRepository);
}

// Stops at the first failure, so a failed check may still carry Channel, Installed, Latest and
// Prerelease. Any channel other than "pre" counts as stable. "pre" asks for the newest release the
// same picker accepts.
CoreCheck EngineInstaller::CheckCoreForEngine(Engine engine, std::string_view channel) {
  CoreCheck check;
  CoreInfo& info = check.info;
  info.Channel = channel == "pre" ? "pre" : "stable";
  info.Installed = InstalledCoreVersionFor(engine);
  auto picker = engine == Engine::Shoes ? &pickShoesAsset : &pickAsset;
  std::string repository = repositoryFor(engine);
  auto release = info.Channel == "pre" ? client_.fetchNewestReleaseForRepo(repository, true, picker)
                                       : client_.fetchJSON(client_.releaseApi(repository, "/releases/latest"));
  if (!release) {
    check.status = base::fail(release.error());
    return check;
  }
  info.Latest = versionFromTag(release->TagName);
  info.Prerelease = release->Prerelease;
  auto asset = picker(release->Assets);
  if (!asset) {
    check.status = base::fail(asset.error());
    return check;
  }
  info.AssetName = asset->Name;
  info.AssetURL = asset->BrowserDownloadURL;
  info.Integrity = integrityFor(*release, *asset);
  return check;
}

base::Result<std::string> EngineInstaller::UpdateCoreForEngine(Engine engine, std::string_view channel,
                                                               const StopCallback& stop) {
  CoreCheck check = CheckCoreForEngine(engine, channel);
  if (!check.status) return base::fail(check.status.error());
  const CoreInfo& info = check.info;
  if (info.AssetURL.empty()) return base::fail("no asset for this platform");
  // No download starts unless the release offers a way to verify it.
  if (auto verifiable = requireIntegritySource(info.Integrity); !verifiable) return base::fail(verifiable.error());
  auto target = installedTarget(engine);
  if (!target) return base::fail(target.error());
  if (auto made = platform::createDirectories(target->parent_path(), base::kFolderMode); !made) {
    return base::fail(made.error());
  }
  auto temp = makeTempFolder("tarnwick-core-");
  if (!temp) return base::fail(temp.error());
  TempFolder folder(*temp);

  // Only the base name of the asset becomes a file name.
  std::string assetFile = safeEntryBaseName(info.AssetName);
  if (assetFile.empty()) return base::fail(base::format("unusable asset name %q", info.AssetName));
  auto archive = folder.path() / base::pathFromUtf8(assetFile);
  if (auto downloaded = client_.downloadFile(info.AssetURL, archive, client_.options().limits.programBytes);
      !downloaded) {
    return base::fail(downloaded.error());
  }
  if (auto verified = client_.verifyDownload(archive, info.Integrity); !verified) return base::fail(verified.error());

  auto extracted =
      extractCoreBinaryForEngine(archive, folder.path(), engine, client_.options().limits.archiveEntryBytes);
  if (!extracted) return base::fail(extracted.error());
  // An engine that cannot say its version would not run either; the installed one stays.
  CommandOutput answer = runCmd(*extracted, engines::versionArguments(), kVersionAnswerLimit);
  if (!answer.status) {
    return base::fail(base::errorf("downloaded %s does not answer version: %w", engines::executableName(engine),
                                   answer.status.error()));
  }
  if (engines::parseVersion(engine, answer.output).empty()) {
    return base::fail(base::format("downloaded %s does not answer version", engines::executableName(engine)));
  }

  // The running engine is stopped only after the new binary has proved it answers. A settle pause
  // follows before replacement.
  if (stop) {
    stop();
    client_.pause(kStopSettleTime);
  }
  auto content = base::readFile(*extracted);
  if (!content) return base::fail(base::errorf("install core: %w", content.error()));
  if (auto written = platform::replaceFile(*target, *content, kExecutableMode); !written) {
    return base::fail(base::errorf("install core: %w", written.error()));
  }
  std::error_code ignored;
  std::filesystem::permissions(*target, static_cast<std::filesystem::perms>(kExecutableMode), ignored);
  (void)copySidecars(folder.path(), target->parent_path());
  return info.Latest;
}

base::Result<std::string> EngineInstaller::EnsureCoreForEngine(Engine engine, std::string_view channel,
                                                               const ProgressCallback& progress) {
  auto report = [&](std::string_view step) {
    if (progress) progress(step);
  };
  // InstallBundledCore may install only the other engine, so presence is checked again for this
  // one.
  if (CorePresentFor(engine)) return InstalledCoreVersionFor(engine);
  report("bundle");
  if (InstallBundledCore() && CorePresentFor(engine)) return InstalledCoreVersionFor(engine);
  report("downloading");
  // An empty channel means stable. A failed "pre" retries once on stable, whose result is returned
  // unwrapped.
  std::string_view wanted = channel.empty() ? "stable" : channel;
  auto updated = UpdateCoreForEngine(engine, wanted, {});
  if (updated) return updated;
  if (wanted == "pre") {
    report("fallback-stable");
    return UpdateCoreForEngine(engine, "stable", {});
  }
  return base::fail(base::errorf("no local core and download failed: %w", updated.error()));
}

}  // namespace tarnwick::update
