#include "tests/support/fixtures.h"
namespace tmtest {
TempDir::TempDir() {}
TempDir::~TempDir() {}
std::string TempDir::operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
std::string TempDir::Write(std::string_view rel, std::string_view) const { return *this / rel; }
std::string TempDir::Read(std::string_view) const { return {}; }
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) { (void)value; }
ScopedEnv::~ScopedEnv() {}
ProcessResult RunProcess(const std::vector<std::string>&, const RunOptions&) { return {}; }
std::string ReadFile(const std::string&) { return {}; }
void WriteFile(const std::string&, std::string_view) {}
std::string BuildDir() { return {}; }
std::string SourceDir() { return {}; }
}  // namespace tmtest
