#pragma once
// One try, without waiting, at an exclusive advisory lock on an open
// descriptor: shared by the bounded wait and the lock-file probe.
namespace platform::fs::detail {
// 0 once held, else the errno of the try (EWOULDBLOCK: another holder has it).
int try_lock(int fd);
}  // namespace platform::fs::detail
