#include "platform/instance.h"
namespace platform {
struct SingleInstance::Impl { std::string key, folder, error; };
SingleInstance::SingleInstance(std::string key, std::string folder) : impl_(new Impl{std::move(key), std::move(folder), {}}) {}
SingleInstance::~SingleInstance() = default;
bool SingleInstance::TryBecomePrimary() { return true; }
bool SingleInstance::IsPrimary() const { return true; }
const std::string& SingleInstance::Error() const { return impl_->error; }
int SingleInstance::Fd() const { return -1; }
void SingleInstance::SetHandler(std::function<void(const InstanceMessage&)>) {}
int SingleInstance::Poll() { return 0; }
bool SingleInstance::SendRestore(int) { return false; }
bool SingleInstance::SendAddJob(const std::string&, int) { return false; }
std::string SingleInstance::LockPath() const { return impl_->folder + "/" + impl_->key + ".lock"; }
std::string SingleInstance::SocketPath() const { return impl_->folder + "/" + impl_->key + ".sock"; }
}  // namespace platform
