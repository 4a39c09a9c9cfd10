// Installing a container of many small files, beside one of the same bytes
// in a single file: what an install costs a file it brings.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/library.h"
#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "runtime/mod_install.h"
#include "runtime/mods.h"

namespace {
namespace fs = std::filesystem;

// Builds a zip holding one mod and its libraries in a temporary data folder, then times preparing
// and committing its install. The mod is itself a zip, written to disk and read back as bytes
// before it goes into the container. Both benchmarks run the same install routine, which points
// the runtime at the temporary folder first and resets and deletes it at the end.
constexpr std::size_t kLibraryBytes = 256;

// libzip reads a source only when the archive is closed, by which time the caller's string may be
// gone, so the bytes are copied. The final 1 hands the copy to libzip, which releases it with
// free(), hence malloc.
bool add(zip_t* za, const std::string& name, const std::string& bytes) {
  char* copy = static_cast<char*>(std::malloc(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* src = zip_source_buffer(za, copy, bytes.size(), 1);
  const zip_int64_t at = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  // A successful add takes over the source; after a failed one it still belongs to the caller.
  if (at < 0) {
    zip_source_free(src);
    return false;
  }
  // Stored uncompressed, as runs of one letter would otherwise shrink to almost nothing and the
  // byte counts would no longer compare.
  return zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0) == 0;
}

std::string mod_bytes(const fs::path& at) {
  int error = 0;
  zip_t* za = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  add(za, "mod.json",
      R"({"game_id": "zvk", "id": "many", "display_name": "Many", "version": "1.0.0", "authors": ["Ann"],)"
      R"( "minimum_runtime_version": "0.1.0"})");
  // The archive reaches the disk here, so the read must come after.
  zip_close(za);
  std::ifstream in(at, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One mod and `libraries` libraries of kLibraryBytes each; with `libraries`
// 0, one library of `bytes` bytes instead.
bool write_container(const fs::path& at, int libraries, std::size_t bytes) {
  const std::string mod = mod_bytes(at.parent_path() / "inner.zmod");
  int error = 0;
  zip_t* za = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) return false;
  bool ok = add(za, "many.zmod", mod);
  const std::string suffix(platform::library_suffix());
  if (libraries == 0) ok = ok && add(za, "all" + suffix, std::string(bytes, 'x'));
  for (int i = 0; i < libraries && ok; ++i) ok = add(za, "lib" + std::to_string(i) + suffix, std::string(kLibraryBytes, 'x'));
  // The close stands first so that it runs even when an add has failed.
  return zip_close(za) == 0 && ok;
}

// Prepares and commits into an empty mods folder, each iteration.
void install(benchmark::State& state, int libraries, std::size_t bytes) {
  const fs::path data = fs::temp_directory_path() / ("zvk_bench_install_" + std::to_string(libraries));
  fs::remove_all(data);
  fs::create_directories(data / "drop");
  runtime::set_data_folder(data);
  runtime::config::set_data_folder(data);
  if (!write_container(data / "drop" / "many.zip", libraries, bytes)) {
    state.SkipWithError("the container cannot be written");
    return;
  }
  for (auto _ : state) {
    // Emptying the mods folder is untimed, and without it later iterations would install over the
    // first one's files.
    state.PauseTiming();
    fs::remove_all(runtime::mods::mods_folder_path());
    fs::create_directories(runtime::mods::mods_folder_path());
    state.ResumeTiming();
    runtime::mods::InstallPlan plan;
    runtime::mods::prepare_mod_install({data / "drop" / "many.zip"}, plan);
    std::vector<std::string> errors;
    if (plan.errors.empty()) runtime::mods::commit_mod_install(plan, errors);
    // Either step can fail; the commit's list is used when the plan's is empty, so front() has an
    // element to return.
    if (!plan.errors.empty() || !errors.empty()) {
      state.SkipWithError(("the install failed: " + (plan.errors.empty() ? errors : plan.errors).front()).c_str());
      break;
    }
  }
  state.counters["files"] = libraries + 1;
  runtime::set_data_folder({});
  runtime::config::set_data_folder({});
  fs::remove_all(data);
}

// The byte count is 0 because it only matters when there are no separate libraries.
void BM_InstallContainerOfManyFiles(benchmark::State& state) {
  install(state, static_cast<int>(state.range(0)), 0);
}
BENCHMARK(BM_InstallContainerOfManyFiles)->ArgName("files")->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same bytes as the 2,000-file container, in one library.
void BM_InstallContainerOfOneFile(benchmark::State& state) { install(state, 0, 2000 * kLibraryBytes); }
// The single library holds 2000 * 256 = 512,000 bytes, so the gap to the 2,000-file run is the
// cost of the file count.
BENCHMARK(BM_InstallContainerOfOneFile)->Unit(benchmark::kMillisecond);

}  // namespace
