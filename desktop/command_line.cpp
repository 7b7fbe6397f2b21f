#include "command_line.h"

#include <cstdlib>
#include <cstring>

#include "local_path.h"

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine line;
    line.toolkitArgc = argc;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
            line.toolkitArgc = i;
        } else if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            line.action = CommandLine::Help;
            return line;
        } else if (options && std::strcmp(arg, "--version") == 0) {
            line.action = CommandLine::Version;
            return line;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            line.action = CommandLine::Usage;
            line.unknown = QString::fromLocal8Bit(arg);
            return line;
        } else {
            // The name as the file system spells it, whatever its encoding.
            const OutsidePath file = PathFromArgument(QByteArray(arg));
            if (file.path.isEmpty()) {
                line.refused << QStringLiteral("sonvik: %1: %2").arg(DisplayName(PathFromNative(arg)), file.refusal);
            } else {
                line.files << file.path;
            }
        }
    }
    return line;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: sonvik [FILE...]\n"
        "A small MP3 player. With one file it plays it; with several it puts them on the\n"
        "play list and plays the list. A folder stands for its songs (in the order of their\n"
        "names, or of their track numbers), a .m3u, .m3u8 or .pls list for the songs it\n"
        "names. A player that is already running takes the files (started without files,\n"
        "it comes to the front). A file is a path or a file:// URL.\n"
        "\n"
        "  -h, --help     show this text and exit\n"
        "      --version  show the version and exit\n"
        "  --             what follows is files, also a name that starts with a dash\n");
}

QString VersionText() {
    return QStringLiteral("sonvik %1 (decoding by libmpg123)\n").arg(QStringLiteral(SONVIK_VERSION));
}

bool DisplayAvailable() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}
