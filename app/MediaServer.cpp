#include "app/MediaServer.h"

#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/api/SystemService.h"
#include "core/discovery/QelBroadcastService.h"
#include "core/network/LibeventLog.h"
#include "core/platform/Platform.h"
#include "core/platform/Sockets.h"
#include "core/router/Keywords.h"
#include "core/router/RouteClassifier.h"
#include "core/router/WebService.h"
#include "core/vod/MediaService.h"
#include "core/vod/QELVODManager.h"

namespace {

const char kAnyAddress[] = "0.0.0.0";
const char kHostHeader[] = "Host";
const char kCannotStart[] = "QelMediaServer cannot start: ";

// Why `port` could not be bound, in words for the user: "port 8064 is in use
// by another program", else the system's reason. `protocol` ("UDP", or empty
// for the HTTP port) goes in front of "port".
std::string PortFailureReason(const std::string& protocol, uint16_t port, int error) {
    const std::string name =
        (protocol.empty() ? "" : protocol + " ") + "port " + std::to_string(port);
    if (Platform::IsAddressInUse(error))
        return name + " is in use by another program";
    return "cannot use " + name + ": " + Platform::SocketErrorText(error);
}

}  // namespace

MediaServer& MediaServer::Instance() {
    static MediaServer* instance = new MediaServer();
    return *instance;
}

MediaServer::MediaServer(uint16_t httpPort, uint16_t discoveryPort, uint16_t workerCount)
    : httpPort(httpPort), discoveryPort(discoveryPort), workerCount(workerCount) {}

MediaServer::~MediaServer() {
    Stop();
}

void MediaServer::Configure(ServerConfig settings) {
    config = std::move(settings);
    // The "name = ..." lines: Host names allowed beside the machine's own.
    hostNames.insert(hostNames.end(), config.hostNames.begin(), config.hostNames.end());
}

bool MediaServer::Initialize() {
    // 0. Process-wide settings: libevent's messages become lines of our own
    //    output, and every client and open movie may use a descriptor up to
    //    the most the system allows.
    Network::RouteLibeventLog();
    Platform::RaiseDescriptorLimit();

    // 1. HTTP server, after the Host names its requests may carry (the
    //    machine's names are read once, here). Its workers may call Dispatch
    //    while the later steps still run; a route whose service is not there
    //    yet answers empty.
    {
        Platform::MutexLock guard(lock);
        if (!hostCheck)
            hostCheck = std::make_unique<const HostCheck>(HostCheck::ForThisMachine(hostNames));
    }
    if (!httpServer)
        StartHttpServer();
    if (!httpServer)
        return false;

    // 2. Media service with its VOD manager, whose expiry thread starts
    //    here (a thread that cannot start is not looked at).
    const auto shares = std::make_shared<const SharedFolders>(config.shares);
    {
        Platform::MutexLock guard(lock);
        if (!mediaService) {
            vodManager = std::make_unique<QELVODManager>();
            vodManager->RestrictTo(shares);
            vodManager->StartExpiryThread();
            mediaService = std::make_unique<MediaService>(vodManager.get());
        }
    }

    // 3. System service, told the port the HTTP server really listens on.
    {
        Platform::MutexLock guard(lock);
        if (!systemService)
            systemService = std::make_unique<SystemService>(httpPort, *shares);
    }

    // 4. Web service.
    {
        Platform::MutexLock guard(lock);
        if (!webService)
            webService = std::make_unique<WebService>();
    }

    // 5. Discovery service, advertising the HTTP port. Waiting for its
    //    socket makes discovery answer as soon as Initialize has returned.
    if (!broadcastService)
        StartDiscovery();
    return true;
}

void MediaServer::StartDiscovery() {
    broadcastService = std::make_unique<QelBroadcastService>(discoveryPort, httpPort);
    broadcastService->Start();
    if (const uint16_t bound = broadcastService->WaitUntilListening()) {
        discoveryPort = bound;
        return;
    }
    // Clients that are given the address still reach the server; only the
    // look-up on the network is lost, so this does not stop the start.
    const int error = broadcastService->BindError();
    std::cout << "Discovery is off: "
              << (error != 0 ? PortFailureReason("UDP", discoveryPort, error)
                             : std::string("its socket cannot be opened"))
              << std::endl;
}

Network::HttpServerSettings MediaServer::HttpSettings() {
    Network::HttpServerSettings settings;
    settings.maxHeadersSize = kMaxHeadersBytes;
    settings.maxBodySize = kMaxBodyBytes;
    settings.timeoutSeconds = kConnectionTimeoutSeconds;
    settings.requestSeconds = kRequestSeconds;
    settings.maxConnectionsPerAddress = kMaxConnectionsPerAddress;
    // Segments need several MiB each while they are made; once the clients
    // have gone quiet, that memory goes back to the system.
    settings.onIdle = &Platform::ReleaseFreeMemory;
    return settings;
}

void MediaServer::StartHttpServer() {
    try {
        const std::vector<Network::RequestType> allowed = {Network::Get, Network::Post};
        httpServer = std::make_unique<Network::HttpServer>(kAnyAddress, httpPort, workerCount,
                                                           &MediaServer::OnHttpRequest, this,
                                                           allowed, HttpSettings());
        if (httpPort == 0)
            httpPort = httpServer->GetPort();
    } catch (const Network::SocketBindException& e) {
        startupFailure = kCannotStart + PortFailureReason("", httpPort, e.SystemError());
    } catch (const std::exception& e) {
        startupFailure = kCannotStart + std::string(e.what());
    }
}

void MediaServer::SetHostNames(std::vector<std::string> names) {
    hostNames = std::move(names);
}

void MediaServer::Stop() {
    // Not under `lock`: a handler in Dispatch must be able to finish its
    // request, or joining it would never return. The manager outlives the
    // lock's scope: only this thread frees it.
    httpServer.reset();
    QELVODManager* manager = nullptr;
    {
        Platform::MutexLock guard(lock);
        manager = vodManager.get();
    }
    if (manager)
        manager->Stop();
    if (broadcastService)
        broadcastService->Stop();
}

uint16_t MediaServer::HttpPort() const {
    return httpPort;
}

uint16_t MediaServer::DiscoveryPort() const {
    return discoveryPort;
}

void MediaServer::OnHttpRequest(std::shared_ptr<Network::IHttpRequest> request, void* context) {
    static_cast<MediaServer*>(context)->Dispatch(std::move(request));
}

void MediaServer::Dispatch(std::shared_ptr<Network::IHttpRequest> request) {
    // The lock only publishes the service pointers; the request itself runs
    // without it, in parallel with others (each service guards its own state).
    SystemService* system = nullptr;
    MediaService* media = nullptr;
    WebService* web = nullptr;
    const HostCheck* hosts = nullptr;
    {
        Platform::MutexLock guard(lock);
        hosts = hostCheck.get();
        system = systemService.get();
        media = mediaService.get();
        web = webService.get();
    }
    request->SetResponseAttr("Server", kServerName);
    // Throws "Unknown request type." for methods outside RequestType (500 page).
    const Network::RequestType method = request->GetRequestType();
    if (method == Network::Options)
        return;  // 200, empty body; the path is not looked at
    if (!hosts || !hosts->Allows(request->GetHeaderAttr(kHostHeader))) {
        // 421 Misdirected Request: this server does not answer for that name.
        // Without the check, a page whose name its owner pointed at this
        // machine (DNS rebinding) would be same-origin with the API.
        request->SetResponseCode(421);
        return;
    }
    if (method == Network::Head) {
        // Not among the allowed methods (GET and POST): answering it like a
        // GET would cut segments and move sessions for nothing.
        request->SetResponseAttr("Allow", "GET, POST, OPTIONS");
        request->SetResponseCode(405);
        return;
    }

    const std::vector<std::string> parts = SplitPath(request->GetPath());
    if (parts.empty()) {
        request->SetResponseCode(404);
        return;
    }
    // A service that does not exist yet leaves the defaults: 200, empty body.
    switch (ClassifyRoute(parts[0])) {
        case System:
            if (system)
                system->HandleRequest(request);
            return;
        case MediaRoute:
            if (media)
                media->HandleRequest(request);
            return;
        case Web:
            if (web)
                web->HandleRequest(request);
            return;
        default:
            request->SetResponseCode(404);
            return;
    }
}
