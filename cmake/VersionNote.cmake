# Every executable and library of the project carries its version as an ELF
# note (owner "Lumora", type 1, four 16-bit numbers: major, minor, release, build).
set(LUMORA_VERSION_NOTE_SRC ${CMAKE_BINARY_DIR}/generated/version_note.c)
file(WRITE ${LUMORA_VERSION_NOTE_SRC}.in "\
#include <stdint.h>
struct lumora_version_note {
  uint32_t namesz, descsz, type;
  char name[8];
  uint16_t version[4];
};
__attribute__((section(\".note.lumora.version\"), aligned(4), used))
static const struct lumora_version_note lumora_version_note = {
  7, 8, 1, \"Lumora\",
  {@PROJECT_VERSION_MAJOR@, @PROJECT_VERSION_MINOR@, @PROJECT_VERSION_PATCH@, @PROJECT_VERSION_TWEAK@}
};
")
configure_file(${LUMORA_VERSION_NOTE_SRC}.in ${LUMORA_VERSION_NOTE_SRC} @ONLY)

function(lumora_version_note target)
  target_sources(${target} PRIVATE ${LUMORA_VERSION_NOTE_SRC})
endfunction()
