# Debian's hardening for the programs people install and run (the Release build that
# "make run" starts and "make package" packs): what dpkg-buildflags gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all on Debian 12, as CMake flags. A stack
# protector on every function with arrays or addresses taken, fortified C library
# calls, and a read-only, eagerly bound relocation table. The compiler makes
# position-independent executables by default. The test and benchmark builds keep
# their own flags: the sanitizers bring their own checks.
set(tandrel_release "$<CONFIG:Release>")
target_compile_options(tandrel_options INTERFACE
  "$<${tandrel_release}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
target_compile_definitions(tandrel_options INTERFACE "$<${tandrel_release}:_FORTIFY_SOURCE=2>")
target_link_options(tandrel_options INTERFACE
  "$<${tandrel_release}:-Wl,-z,relro,-z,now>")
