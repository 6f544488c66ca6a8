#include "shell/shell.h"
namespace shell {
ov::Status run(const Options&) { return ov::Error("窗口后端尚未完成"); }
}  // namespace shell
