/*
 * Runs one control command from the command line against a container store. `run` first reads the
 * leading "--" options and answers "tables" without opening any store. It then builds a server,
 * folder or configured back end and hands it to a `ck::ContainerControl`. For a folder it first
 * checks that the folder and file can be reached, and that a container is present (or, for
 * "create", absent), so nothing is opened or made in the wrong place. A mistake in the command
 * line is thrown as `Usage` and ends with status 2 and the usage text; an error the control
 * returns ends with status 1 and one line naming the store's location.
 */
#include "tools/cloudctl/CloudCtl.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "platform/cloudkit/CloudConfiguration.h"
#include "platform/cloudkit/ContainerControl.h"
#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/ServerBackend.h"

namespace wv {

namespace {

using ck::ErrorCode;

// Parses the whole text as a signed decimal. Empty text, a leading "+", trailing characters such
// as in "12x", or a value beyond `int64_t` give none; "-3" passes.
std::optional<int64_t> number(const std::string& text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Thrown inside run's command dispatch for a mistake in the command line; the single catch there
// prints the message and the usage text, and returns 2.
struct Usage {
    std::string message;
};

// What stands at the container's name when it is no container the tool could use (an empty
// file, a folder, a file of another program or damaged); none for a container. Only looked at:
// whatever it is, it may be someone's, and "create" never makes a container over it.
std::optional<std::string> whatIsThere(const std::filesystem::path& file,
                                       const std::string& container) {
    std::error_code ec;
    // A folder, a broken link or anything else that is not a regular file is named before any
    // attempt to open it; an error from the check also counts as not a file.
    if (!std::filesystem::is_regular_file(file, ec)) return "something that is not a file";
    if (std::filesystem::file_size(file, ec) == 0) return "an empty file";
    // A back end of its own on the file: if it opens, the file is a container and none is
    // returned, so the caller reports "a container is there already".
    ck::FolderBackend found(file, container);
    // The caller prints the refusal as one line, so the back end's own retry notices are turned
    // off.
    found.setAnnouncesRetries(false);
    const auto refused = found.open();
    if (!refused) return std::nullopt;
    // The store's words end with the file's name, which the line gives once.
    std::string why = refused->detail();
    // For a detail "not an SQLite database: /d/f" and the file /d/f, the suffix ": /d/f" is cut,
    // leaving "not an SQLite database". A detail that ends otherwise, or is no longer than the
    // suffix, is kept whole.
    const std::string named = ": " + file.string();
    if (why.size() > named.size() &&
        why.compare(why.size() - named.size(), named.size(), named) == 0)
        why.resize(why.size() - named.size());
    return "a file it cannot use as a container (" + why + ")";
}

// What the system cannot look at, of the container's folder and then its file (a link that
// leads back to itself, a name it does not take, a folder above it that may not be searched),
// with the reason; none when both are there or plainly missing. Such a container may well be
// there: no command may call it missing, and "create" cannot help.
std::optional<std::string> outOfReach(const std::filesystem::path& file) {
    // The `status()` call fails on a link loop, a name too long or a folder that may not be
    // searched. Any failure except "no such file" or "not a directory" yields the system's
    // message. Those two mean plainly missing, and return none so the later existence check
    // reports the container as absent.
    const auto reason = [](const std::filesystem::path& path) -> std::optional<std::string> {
        std::error_code ec;
        std::filesystem::status(path, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return std::nullopt;
        return ec.message();
    };
    // The folder is checked first: when it cannot be reached, the file's check fails too, and the
    // message should blame the folder.
    const auto folder = file.parent_path();
    if (const auto why = reason(folder))
        return "the cloud folder " + folder.string() + " cannot be reached (" + *why + ")";
    if (const auto why = reason(file))
        return "the container " + file.string() + " cannot be reached (" + *why + ")";
    return std::nullopt;
}

}  // namespace

const char* CloudCtl::usage() {
    return "usage: wovanu-cloudctl [--folder DIR | --server CONNECTION] [--container ID]"
           " [--header] COMMAND\n"
           "  create                          makes the container (and its folder) where there"
           " is none\n"
           "  tables                          the tables show can print\n"
           "  show TABLE                      one tab-separated line per row\n"
           "  account INSTALLATION available|restricted|none|unknown|default\n"
           "  network INSTALLATION up|down\n"
           "  fail KIND COUNT ERROR [INSTALLATION]\n"
           "  fail-record NAME COUNT ERROR [INSTALLATION]\n"
           "  clear-faults\n"
           "  hold INSTALLATION               wait after its next commits until released\n"
           "  release INSTALLATION\n"
           "  page-size N\n"
           "  order creation|reversed|random [SEED]\n"
           "  notification-limit N\n"
           "  push-originator on|off\n"
           "  reset-epoch                     expires every change token\n";
}

// Returns 0 on success, 1 when the store or the command fails, and 2 for a bad command line. Table
// rows and the create line go to `out`, every diagnostic to `err`.
int CloudCtl::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> server;
    std::string container = ck::CloudConfiguration::kDefaultContainerIdentifier;
    bool header = false;
    size_t i = 0;
    // Options are read only while arguments begin with "--"; the first other argument is the
    // command. An unknown option, or a value-taking option with nothing after it, is a usage
    // error; a repeated option keeps its last value.
    for (; i < arguments.size() && arguments[i].rfind("--", 0) == 0; ++i) {
        if (arguments[i] == "--header") {
            header = true;
        } else if ((arguments[i] == "--folder" || arguments[i] == "--server" ||
                    arguments[i] == "--container") &&
                   i + 1 < arguments.size()) {
            if (arguments[i] == "--folder") folder = arguments[i + 1];
            if (arguments[i] == "--server") server = arguments[i + 1];
            if (arguments[i] == "--container") container = arguments[i + 1];
            ++i;
        } else {
            err << usage();
            return 2;
        }
    }
    if (i >= arguments.size()) {
        err << usage();
        return 2;
    }
    const std::string command = arguments[i];
    // `args` holds only what follows the command.
    const std::vector<std::string> args(arguments.begin() + long(i) + 1, arguments.end());

    // Answered from `ContainerControl`'s static list, so "tables" needs no store and works even
    // where none is configured or reachable.
    if (command == "tables") {
        for (const auto& name : ck::ContainerControl::tables()) out << name << '\n';
        return 0;
    }

    std::unique_ptr<ck::Backend> backend;
    // `--server` wins when both `--server` and `--folder` are given. With neither, the standard
    // configuration decides, with the container taken from `--container` or its default.
    if (server) {
        backend = ck::makeServerBackend(*server, container);
        if (!backend) {
            err << "wovanu-cloudctl: this build cannot reach a server\n";
            return 1;
        }
    } else if (folder) {
        const auto file = ck::FolderBackend::fileInFolder(*folder, container);
        // Checked before existence: an unreachable path would otherwise look absent, and the user
        // would be sent to "create", which cannot help.
        if (const auto unreachable = outOfReach(file)) {
            err << "wovanu-cloudctl: " << *unreachable << '\n';
            return 1;
        }
        std::error_code ec;
        // An error here reads as not there; paths that exist but cannot be inspected were ruled
        // out just above.
        const bool there = std::filesystem::exists(file, ec);
        // Only "create" may go on where there is no file, so no other command opens, and possibly
        // makes, a store at a missing path.
        if (!there && command != "create") {
            err << "wovanu-cloudctl: no container at " << file.string()
                << " (\"create\" makes one)\n";
            return 1;
        }
        // "create" refuses any existing entry, whatever it is. `whatIsThere` tells a foreign or
        // damaged file from a real container for the message, and neither is touched.
        if (there && command == "create") {
            if (const auto found = whatIsThere(file, container)) {
                err << "wovanu-cloudctl: " << *found
                    << " is where the container belongs: " << file.string()
                    << "; it is left as it is: move it aside, then \"create\" makes a new one\n";
            } else {
                err << "wovanu-cloudctl: a container is there already: " << file.string() << '\n';
            }
            return 1;
        }
        // The folder back end is built on the file computed above, not on the folder.
        backend = std::make_unique<ck::FolderBackend>(file, container);
    } else {
        // Neither option was given: the standard configuration is used with the container
        // overridden, and `configured()` being false ends with status 1.
        auto config = ck::CloudConfiguration::standard();
        config.containerIdentifier = container;
        if (!config.configured()) {
            err << "wovanu-cloudctl: no cloud is configured (give --folder or --server, or set "
                   "WOVANU_CLOUD_FOLDER or WOVANU_CLOUD_SERVER)\n";
            return 1;
        }
        backend = config.makeBackend();
        if (!backend) {
            err << "wovanu-cloudctl: this build cannot reach the configured cloud\n";
            return 1;
        }
    }
    // What cannot be opened is this tool's to say, once; nothing tries it again.
    backend->setAnnouncesRetries(false);
    // The control owns the back end from here on; the moved-from pointer is not used again.
    ck::ContainerControl control(std::move(backend));

    // `code`, `count` and `need` throw `Usage`, so every argument mistake, in whichever command,
    // ends at the one catch below with status 2 rather than 1.
    auto code = [](const std::string& name) {
        auto c = ck::errorCodeNamed(name);
        if (!c) throw Usage{"no error named \"" + name + "\""};
        return *c;
    };
    auto count = [](const std::string& text) {
        auto n = number(text);
        if (!n) throw Usage{"not a number: " + text};
        return *n;
    };
    // Bounds the argument count inclusively. For example, "fail" takes 3 or 4 arguments, the
    // fourth being the installation.
    auto need = [&](size_t least, size_t most) {
        if (args.size() < least || args.size() > most) throw Usage{"wrong number of arguments"};
    };

    // The control's failure, if any, kept for the report after the try block; `Usage` is thrown
    // instead, so the two get different statuses.
    std::optional<ck::Error> error;
    try {
        if (command == "create") {
            need(0, 0);
            error = control.create();
            if (!error) {
                out << "container " << control.identity() << " in " << control.location() << '\n';
            }
        } else if (command == "show") {
            need(1, 1);
            // A bad table name or a failed read comes back in `table.error` rather than as a
            // throw, so it ends with status 1, not 2.
            const ck::Table table = control.inspect(args[0]);
            if (table.error) {
                error = table.error;
            } else {
                auto line = [&](const std::vector<std::string>& cells) {
                    // Cells are joined by tabs with no quoting or escaping; with `--header` the
                    // column names come first as a line of the same form.
                    for (size_t c = 0; c < cells.size(); ++c) out << (c ? "\t" : "") << cells[c];
                    out << '\n';
                };
                if (header) line(table.columns);
                for (const auto& row : table.rows) line(row);
            }
        } else if (command == "account") {
            need(2, 2);
            // "default" passes no status at all; in the tests the installation then reads as
            // Available again.
            static const std::map<std::string, std::optional<ck::AccountStatus>> kStatus = {
                {"available", ck::AccountStatus::Available},
                {"restricted", ck::AccountStatus::Restricted},
                {"none", ck::AccountStatus::NoAccount},
                {"unknown", ck::AccountStatus::CouldNotDetermine},
                {"default", std::nullopt}};
            auto it = kStatus.find(args[1]);
            if (it == kStatus.end()) throw Usage{"no account status named \"" + args[1] + "\""};
            error = control.setAccountStatus(args[0], it->second);
        } else if (command == "network") {
            need(2, 2);
            if (args[1] != "up" && args[1] != "down") throw Usage{"network is up or down"};
            error = control.setNetworkDown(args[0], args[1] == "down");
        } else if (command == "fail") {
            need(3, 4);
            // Without a fourth argument the installation passed is "*"; given, it replaces it as
            // is.
            error = control.failNext(args[0], count(args[1]), code(args[2]),
                                     args.size() > 3 ? args[3] : "*");
        } else if (command == "fail-record") {
            need(3, 4);
            error = control.failRecord(args[0], count(args[1]), code(args[2]),
                                       args.size() > 3 ? args[3] : "*");
        } else if (command == "clear-faults") {
            need(0, 0);
            error = control.clearFaults();
        } else if (command == "hold") {
            need(1, 1);
            error = control.hold(args[0]);
        } else if (command == "release") {
            need(1, 1);
            error = control.release(args[0]);
        } else if (command == "page-size") {
            need(1, 1);
            error = control.setPageSize(count(args[0]));
        } else if (command == "order") {
            need(1, 2);
            static const std::map<std::string, ck::QueryOrder> kOrders = {
                {"creation", ck::QueryOrder::Creation},
                {"reversed", ck::QueryOrder::Reversed},
                {"random", ck::QueryOrder::Random}};
            auto it = kOrders.find(args[0]);
            if (it == kOrders.end()) throw Usage{"no order named \"" + args[0] + "\""};
            // Without a seed, 1 is passed, whichever order is chosen.
            error = control.setOrder(it->second,
                                     args.size() > 1 ? static_cast<uint64_t>(count(args[1])) : 1);
        } else if (command == "notification-limit") {
            need(1, 1);
            error = control.setNotificationLimit(count(args[0]));
        } else if (command == "push-originator") {
            need(1, 1);
            if (args[0] != "on" && args[0] != "off") throw Usage{"push-originator is on or off"};
            error = control.setPushToOriginator(args[0] == "on");
        } else if (command == "reset-epoch") {
            need(0, 0);
            error = control.resetEpoch();
        } else {
            throw Usage{"no command named \"" + command + "\""};
        }
    } catch (const Usage& usage) {
        // The reason comes first, then the full usage text, on `err`.
        err << "wovanu-cloudctl: " << usage.message << '\n' << CloudCtl::usage();
        return 2;
    }
    if (error) {
        // Store errors are prefixed with `control.location()`, so the line says which folder file
        // or server failed.
        err << "wovanu-cloudctl: " << control.location() << ": " << error->description() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace wv
