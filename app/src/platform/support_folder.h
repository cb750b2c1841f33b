#pragma once

#include <string>

namespace telvora {

// Makes the program's support folder ready for its files, which tell who sent the user faxes and
// when: it is created with its missing parents, open to this user alone, and on Linux an existing
// one of this user is closed to others, with the files of the program that an older version left
// readable by everybody. Blocking; throws FileError.
void prepareSupportFolder(const std::string& path);

} // namespace telvora
