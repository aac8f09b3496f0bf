// Shows a difference between Wine and Windows that the server's worker
// mailbox has to live with: SENDERS threads send one byte at a time on the same
// non-blocking loopback TCP socket for two seconds while another thread drains
// the peer. The buffers never fill, so no send should fail with WSAEWOULDBLOCK.
// Under Wine 8.0 a send fails so whenever another thread's send on the socket
// is still in progress (with two senders, about half of them); with one
// sender none fails, nor with several that take turns ("locked": each send
// is made under a lock shared by the senders, as the server does).
//
//   concurrent-send.exe [SENDERS [locked]]   (SENDERS 1-8, default 2)
// Prints the counts; exits 1 when a send failed with WSAEWOULDBLOCK.
// winsock2.h brings windows.h (threads, Sleep) in the order it needs.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SOCKET writer = INVALID_SOCKET;
static SOCKET reader = INVALID_SOCKET;
static volatile LONG stop;
static volatile LONG sent, wouldBlock, otherErrors;
static int locked;
static CRITICAL_SECTION turn;

static DWORD WINAPI Sender(void* unused) {
    (void)unused;
    while (!stop) {
        const char byte = 1;
        if (locked)
            EnterCriticalSection(&turn);
        const int result = send(writer, &byte, 1, 0);
        const int error = WSAGetLastError();
        if (locked)
            LeaveCriticalSection(&turn);
        if (result == 1)
            InterlockedIncrement(&sent);
        else if (error == WSAEWOULDBLOCK)
            InterlockedIncrement(&wouldBlock);
        else
            InterlockedIncrement(&otherErrors);
    }
    return 0;
}

static DWORD WINAPI Drainer(void* unused) {
    (void)unused;
    char buffer[4096];
    while (!stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(reader, &readable);
        struct timeval wait = {0, 100000};
        if (select(0, &readable, NULL, NULL, &wait) > 0)
            recv(reader, buffer, sizeof buffer, 0);
    }
    return 0;
}

// A connected loopback TCP pair, both ends non-blocking (what libevent's
// socket pair is on Windows).
static int Connect(void) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    int length = sizeof address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener == INVALID_SOCKET || bind(listener, (struct sockaddr*)&address, sizeof address) ||
        listen(listener, 1) || getsockname(listener, (struct sockaddr*)&address, &length))
        return 0;
    writer = socket(AF_INET, SOCK_STREAM, 0);
    if (writer == INVALID_SOCKET || connect(writer, (struct sockaddr*)&address, sizeof address))
        return 0;
    reader = accept(listener, NULL, NULL);
    closesocket(listener);
    u_long on = 1;
    return reader != INVALID_SOCKET && !ioctlsocket(writer, FIONBIO, &on) &&
           !ioctlsocket(reader, FIONBIO, &on);
}

int main(int argc, char** argv) {
    const int senders = argc > 1 ? atoi(argv[1]) : 2;
    locked = argc > 2 && strcmp(argv[2], "locked") == 0;
    if (senders < 1 || senders > 8) {
        fprintf(stderr, "usage: concurrent-send.exe [SENDERS 1-8 [locked]]\n");
        return 2;
    }
    InitializeCriticalSection(&turn);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) || !Connect()) {
        fprintf(stderr, "no loopback connection\n");
        return 2;
    }
    HANDLE threads[9];
    int count = 0;
    threads[count++] = CreateThread(NULL, 0, Drainer, NULL, 0, NULL);
    for (int i = 0; i < senders; ++i)
        threads[count++] = CreateThread(NULL, 0, Sender, NULL, 0, NULL);
    Sleep(2000);
    stop = 1;
    WaitForMultipleObjects(count, threads, TRUE, INFINITE);
    printf(
        "%d sender(s)%s: %ld bytes sent, %ld sends failed with WSAEWOULDBLOCK, %ld other errors\n",
        senders, locked ? " taking turns" : "", sent, wouldBlock, otherErrors);
    return wouldBlock != 0;
}
