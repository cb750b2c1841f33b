#pragma once

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>

namespace telvora::test {

// A private directory for one test, removed afterwards.
class TempDir {
public:
    std::string path() const { return dir_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

private:
    QTemporaryDir dir_;
};

} // namespace telvora::test
