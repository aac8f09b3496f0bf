#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ServerConfig.h"
#include "core/network/HttpServer.h"
#include "core/network/IHttpRequest.h"
#include "core/platform/Mutex.h"
#include "core/router/HostCheck.h"

class MediaService;
class QELVODManager;
class QelBroadcastService;
class SystemService;
class WebService;

// The application object: holds the ports and the worker count, owns the HTTP
// server and the route services, and hands every request to its service.
//
// Thread: Initialize, Stop and the destructor from one thread (the program's
// main or GUI thread, never an HTTP worker or handler thread); Dispatch on
// the HTTP handler threads; the port observers from any thread once
// Initialize has returned. Lock order: `lock` first (Initialize starts the
// VOD manager's expiry thread under it, which takes the thread registry's
// locks); it is never taken with another lock held, nor held while a service
// answers a request.
class MediaServer {
public:
    // The one process-wide instance used by the entry points; created on first
    // call with the fixed ports, never freed.
    static MediaServer& Instance();

    // Tests create their own instances with free ports (0 = pick a free one).
    MediaServer(uint16_t httpPort = 8064, uint16_t discoveryPort = 8065, uint16_t workerCount = 4);
    // Stop()s, then frees what it owns.
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Names besides the machine's own under which clients may reach the
    // server (a name the user gave it in the local DNS, say): a request whose
    // Host is none of them nor one of the machine's own names or addresses is
    // answered 421 (HostCheck). Empty by default. Call before Initialize, from
    // its thread.
    void SetHostNames(std::vector<std::string> names);
    // The user's settings for the services Initialize creates after it: the
    // shares restrict getDirectoryContent, getMediaInfo and the segments.
    // Call before Initialize, from the thread that calls it.
    void Configure(ServerConfig settings);

    // Brings up the HTTP server, then the services that do not exist yet.
    // False when the HTTP server cannot be built (its port taken by another
    // program, say): nothing else is started then, and StartupFailure tells
    // why. A discovery port that cannot be bound is written as one line to
    // standard output and the server runs on without discovery. Harmless
    // when called again: only what is missing is created. Call from one
    // thread (not a worker).
    bool Initialize() EXCLUDES(lock);

    // After Initialize returned false: one line for the user, e.g.
    // "QelMediaServer cannot start: port 8064 is in use by another program".
    // Empty otherwise. From the thread that called Initialize.
    const std::string& StartupFailure() const { return startupFailure; }

    // The entry of every request, on an HTTP handler thread. A request whose
    // Host does not name this machine is answered 421 with an empty body
    // (OPTIONS excepted). Requests run in parallel: no lock is held while a service works (each
    // service guards its own state). Exceptions from the request object or a service pass through
    // to the HTTP server.
    void Dispatch(std::shared_ptr<Network::IHttpRequest> request) EXCLUDES(lock);

    // Stops the HTTP workers and the service threads and joins them.
    // Idempotent; call from the thread that called Initialize, never from a
    // request handler.
    void Stop() EXCLUDES(lock);

    // Limits of the HTTP server, as common servers set them: the request line
    // and headers together at most 32 KiB (400 beyond), a body at most 64 KiB
    // (413 beyond, before it is read; the API reads 10240 bytes of it), and a
    // connection closed after 60 s without progress (idle keep-alive, headers
    // or body that stop arriving, a reply the client stops reading).
    static constexpr int kMaxHeadersBytes = 32 * 1024;
    static constexpr int kMaxBodyBytes = 64 * 1024;
    static constexpr int kConnectionTimeoutSeconds = 60;
    // A request's line and headers must have arrived 60 s after its first
    // byte (after the reply before it on a kept-alive connection), its body
    // 60 s after its headers, however steadily they trickle (408 and close).
    static constexpr int kRequestSeconds = 60;
    // Connections one client address holds at once, loopback included: a
    // browser opens six per host and a player one or two, so a legitimate
    // client never comes near it, while a page under many host names or a
    // flood from one machine cannot take every descriptor (503 and close).
    static constexpr size_t kMaxConnectionsPerAddress = 256;
    static Network::HttpServerSettings HttpSettings();

    // The bound HTTP port after Initialize (the configured one before).
    uint16_t HttpPort() const;

    // The bound UDP discovery port after Initialize (the configured one
    // before, or when the discovery socket could not be bound).
    uint16_t DiscoveryPort() const;

private:
    static void OnHttpRequest(std::shared_ptr<Network::IHttpRequest> request, void* context);

    void StartHttpServer();
    void StartDiscovery();

    // Guards the publication of the service pointers below: Initialize
    // writes them, Dispatch reads them (and lets go before the service runs).
    Platform::Mutex lock;
    std::unique_ptr<Network::HttpServer> httpServer;  // null when building it failed
    uint16_t httpPort;
    uint16_t discoveryPort;
    uint16_t workerCount;
    ServerConfig config;         // written by Configure, read by Initialize: one thread
    std::string startupFailure;  // only the Initialize thread
    // Route objects, created by Initialize; Dispatch reads the pointers under `lock`.
    // The VOD manager (with its expiry thread) is declared before the media
    // service that points to it, so the service goes first.
    std::unique_ptr<QELVODManager> vodManager GUARDED_BY(lock);
    std::unique_ptr<MediaService> mediaService GUARDED_BY(lock);
    std::unique_ptr<SystemService> systemService GUARDED_BY(lock);
    std::unique_ptr<WebService> webService GUARDED_BY(lock);
    // Made once by Initialize before the HTTP server starts, from `hostNames`;
    // never replaced, as Dispatch uses it outside the lock.
    std::unique_ptr<const HostCheck> hostCheck GUARDED_BY(lock);
    std::vector<std::string> hostNames;  // only the Initialize thread
    // Not a route: only Initialize and Stop touch it.
    std::unique_ptr<QelBroadcastService> broadcastService;
};
