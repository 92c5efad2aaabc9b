# Warnings every target of ours compiles with. Third-party headers come in as SYSTEM.
add_library(velmarine_warnings INTERFACE)
target_compile_options(velmarine_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
