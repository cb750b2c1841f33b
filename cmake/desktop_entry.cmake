# Writes the menu entry while the program is installed, so that its Exec line names the program
# under the prefix it is really installed to (`cmake --install --prefix DIR` included), not the
# one the build was configured with. Run by install(CODE) with:
#   telvora_desktop_template  the entry with @TELVORA_DESKTOP_EXEC@ in it
#   telvora_desktop_out       where the finished entry is written before it is installed
#   telvora_desktop_program   the program, relative to the prefix
#   telvora_desktop_dir       the folder for menu entries, relative to the prefix or absolute

# The program as one quoted argument of Exec: inside double quotes a backslash goes before
# `"`, "`", "$" and "\", and "%" is doubled, as it would start a field code.
set(program "${CMAKE_INSTALL_PREFIX}/${telvora_desktop_program}")
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
# Exec is a string value as well, whose own escapes double every backslash once more.
string(REPLACE "\\" "\\\\" TELVORA_DESKTOP_EXEC "\"${quoted}\"")
string(REPLACE "\n" "\\n" TELVORA_DESKTOP_EXEC "${TELVORA_DESKTOP_EXEC}")
string(REPLACE "\t" "\\t" TELVORA_DESKTOP_EXEC "${TELVORA_DESKTOP_EXEC}")

file(READ "${telvora_desktop_template}" entry)
string(CONFIGURE "${entry}" entry @ONLY)
file(WRITE "${telvora_desktop_out}" "${entry}")

if(IS_ABSOLUTE "${telvora_desktop_dir}")
    set(destination "${telvora_desktop_dir}")
else()
    set(destination "${CMAKE_INSTALL_PREFIX}/${telvora_desktop_dir}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${telvora_desktop_out}")
