/*
 * Keeps the login command in an XDG desktop entry file and translates it between plain command
 * text and the entry's Exec syntax. Two layers of escaping are involved: the argument layer
 * (doubled percent signs, backslashes inside quotes) and, around it, the string layer of desktop
 * files. Writing applies the argument layer first and the string layer second; reading undoes them
 * in the opposite order. A FileError while reading counts as no command, and one while writing is
 * not passed on, so the caller learns the outcome by reading again.
 */
#include "platform/autostart_entry.h"

#include "common/atomic_file.h"

#include <QStandardPaths>

#include <filesystem>
#include <sstream>

namespace telvora {

namespace {

// Characters that need a backslash inside a quoted Exec argument.
bool needsQuotedEscape(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// A percent sign starts a field code in an Exec line, so a literal one is doubled whether or not
// the text is quoted.
void appendArgumentText(std::string& out, std::string_view text, bool quoted) {
    for (char c : text) {
        if (c == '%')
            out += "%%";
        else if (quoted && needsQuotedEscape(c))
            out += '\\', out += c;
        else
            out += c;
    }
}

std::string escapeString(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Consumes each backslash pair once, left to right, so an escaped backslash followed by "n" stays
// a backslash and an "n" instead of becoming a line break. An unknown pair or a lone final
// backslash is kept unchanged.
std::string unescapeString(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // std::getline cuts only the line feed, so a line ending in CRLF still carries a carriage
    // return to drop here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string desktopExecValue(const std::string& command) {
    std::string exec;
    const std::size_t open = command.find('"');
    const std::size_t close = command.rfind('"');
    // Only a command that begins with a quote gets the quoted form. For example, "/opt/a$b/app"
    // --x becomes "/opt/a\$b/app" --x in the argument layer, and escapeString then doubles the
    // backslash: "/opt/a\\$b/app" --x.
    if (open == 0 && close != std::string::npos && close > open) {
        exec += '"';
        appendArgumentText(exec, std::string_view(command).substr(1, close - 1), true);
        exec += '"';
        appendArgumentText(exec, std::string_view(command).substr(close + 1), false);
    } else {
        appendArgumentText(exec, command, false);
    }
    return escapeString(exec);
}

std::optional<std::string> commandFromDesktopExec(std::string_view value) {
    const std::string exec = unescapeString(value);
    std::string command;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            command += '%';
            ++i;
        } else if (quoted && c == '\\' && i + 1 < exec.size() && needsQuotedEscape(exec[i + 1])) {
            command += exec[++i];
        } else {
            // Quotes that get this far are delimiters, since an escaped one inside quotes was
            // consumed above; they are copied too, because the command text includes them.
            if (c == '"')
                quoted = !quoted;
            command += c;
        }
    }
    if (quoted)
        return std::nullopt;
    return command;
}

AutostartEntry::AutostartEntry(std::string path) : path_(std::move(path)) {}

std::string AutostartEntry::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
           "/autostart/telvora.desktop";
}

std::optional<std::string> AutostartEntry::read() {
    std::optional<std::string> content;
    try {
        content = readWholeFile(path_);
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (!content)
        return std::nullopt;

    std::istringstream lines(*content);
    std::string line;
    bool inEntry = false;
    std::optional<std::string> exec;
    while (std::getline(lines, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        if (text.front() == '[') {
            // Keys count only inside this group; any other header ends it, so an Exec line in
            // another group is not taken for the login command.
            inEntry = text == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trim(text.substr(0, eq));
        const std::string_view value = trim(text.substr(eq + 1));
        // An entry the user switched off in the session settings does not start anything.
        if (key == "Hidden" && value == "true")
            return std::nullopt;
        // A later Exec line replaces an earlier one, and the scan goes on to the end so that a
        // Hidden line further down can still cancel it.
        if (key == "Exec")
            exec = commandFromDesktopExec(value);
    }
    return exec;
}

void AutostartEntry::write(const std::string& command) {
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Telvora Connect\n"
                                "Comment=Prints received faxes automatically\n"
                                "Exec=" +
                                desktopExecValue(command) +
                                "\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    try {
        writeFileAtomically(path_, content);
    } catch (const FileError&) {
        // Reported through the status read afterwards, which stays "not registered".
    }
}

void AutostartEntry::remove() {
    // With an error_code argument, a failed removal is reported there instead of being thrown.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

} // namespace telvora
