// qelmediaserver-tray: the media server with a system tray icon, for Linux
// desktops. It starts the same server as the headless qelmediaserver; when
// that cannot start, a dialog says why and the program ends with code 1.

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <signal.h>

#include <iostream>

#include "app/CommandLine.h"
#include "app/MediaServer.h"
#include "app/tray/ProductIcon.h"
#include "app/tray/ProductInfo.h"
#include "app/tray/StartupFailureDialog.h"
#include "app/tray/TrayShell.h"
#include "core/platform/Platform.h"

namespace {

// The server could not start (its port is taken, say).
constexpr int kStartupFailedExitCode = 1;

// Blocks SIGINT and SIGTERM while alive. The server's threads are started
// inside one, so they inherit the mask and the signals always reach the GUI
// thread, whose main loop turns them into an orderly exit.
class ScopedStopSignalBlock {
public:
    ScopedStopSignalBlock() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    }
    ~ScopedStopSignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    ScopedStopSignalBlock(const ScopedStopSignalBlock&) = delete;
    ScopedStopSignalBlock& operator=(const ScopedStopSignalBlock&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

int main(int argc, char** argv) {
    // The XEmbed tray protocol exists only on X11; under Wayland the program
    // runs through XWayland.
    gdk_set_allowed_backends("x11");
    // GTK takes its own options (--display and the like) out of argv without
    // opening the display, so --help and --version work without one.
    gtk_parse_args(&argc, &argv);
    const CommandLine::Outcome options =
        CommandLine::Handle(CommandLine::Program::Tray, argc, argv, std::cout, std::cerr);
    if (!options.run)
        return options.exitCode;
    if (!gtk_init_check(&argc, &argv)) {
        // Like a failed window creation: nothing is started, exit code 0.
        std::cout << "Cannot open the display." << std::endl;
        return 0;
    }
    g_set_application_name(Tray::kProductName);
    // Without a notification service this fails and the program runs on
    // without notifications.
    notify_init(Tray::kProductName);

    int exitCode = 0;
    {
        Tray::ProductIcon icon = Tray::LoadProductIcon();
        Tray::SetDefaultWindowIcon(icon);

        // The server first: one that cannot start (a second copy of the
        // program, or the service holding the port) shows why and ends,
        // without an icon or a "running" notification.
        Platform::StartSockets();
        Platform::TuneMemoryAllocator();
        MediaServer& server = MediaServer::Instance();
        bool started = false;
        {
            ScopedStopSignalBlock block;
            server.Configure(options.config);
            started = server.Initialize();
        }
        if (started) {
            Tray::TrayShell shell(icon);
            shell.Run();
        } else {
            std::cerr << server.StartupFailure() << std::endl;
            Tray::ShowStartupFailure(server.StartupFailure().c_str());
            exitCode = kStartupFailedExitCode;
        }
        server.Stop();
    }

    if (notify_is_initted()) {
        notify_uninit();
    }
    return exitCode;
}
