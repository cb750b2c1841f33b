/*
 * The one boundary between a host program and the application library: plain C, so that a Qt
 * host on Linux and a plain Win32 host on Windows load the same library the same way.
 *
 * How a host drives the library:
 *  - The host owns the process, the event loop and the top-level window. It loads the library
 *    ("data/app.so", "data\app.dll"), resolves TELVORA_APP_ENTRY_SYMBOL and calls it once, on
 *    its UI thread, with a TelvoraAppStart. The entry builds the application, puts its content
 *    into the slot and returns at once; it never runs a loop of its own. Everything after that
 *    happens on the host's loop, on that same thread: every function below is called, and every
 *    callback runs, on that thread only.
 *  - The event loop: a Qt host runs QApplication::exec(). A Win32 host runs its own
 *    GetMessage/DispatchMessage loop and never touches Qt; the library creates its
 *    QApplication inside the entry when none exists, and since Qt's Windows event dispatcher
 *    lives on the thread's message queue (posted events, timers and sockets arrive as window
 *    messages), the host's loop drives the library too.
 *  - The content slot is an opaque native handle whose kind the host names: a QWidget* that
 *    the library fills (a Qt host), or the HWND of the host window, into which the library
 *    parents its root widget's native window as a child and hands that child back through
 *    attachContent, so the host can size and focus it on WM_SIZE and WM_ACTIVATE.
 *  - Messages are bytes on a named channel (UTF-8 channel names, the method codec of
 *    method_codec.h inside). Both sides copy what they are given before the call returns and
 *    never keep the other's pointers. Nothing is delivered inside the call that sends it: the
 *    host delivers every message and every answer later, from its loop (a queued call in Qt, a
 *    posted window message in Win32), so neither side ever runs inside the other's call.
 *  - Every message is answered exactly once. The library's reply callback is called once, later,
 *    with the answer; an empty answer means that nobody handles the channel. The host calls every
 *    callback still outstanding, with an empty answer, before it lets go of the messenger, so the
 *    library may free the callback's user data inside the callback. For each message the host
 *    hands to the library's handler, the library calls respond exactly once with that message's
 *    TelvoraResponse, now or later; the host frees the response there.
 *  - When the program ends, the host stops its loop and calls the optional
 *    TELVORA_APP_EXIT_SYMBOL: the library closes its screens. The messenger stays valid until the
 *    process ends, since the library's waits on the host may still be answered (empty) then.
 */
#ifndef TELVORA_ENGINE_H
#define TELVORA_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TELVORA_ENGINE_ABI_VERSION 1u

#define TELVORA_APP_ENTRY_SYMBOL "telvora_app_main"
#define TELVORA_APP_EXIT_SYMBOL "telvora_app_exit"

/* The channel of the window, the program's end and the system's events, which both sides speak. */
#define TELVORA_SYSTEM_CHANNEL "io.telvora.desktop/system"

#if defined(_WIN32)
#define TELVORA_APP_EXPORT __declspec(dllexport)
#else
#define TELVORA_APP_EXPORT __attribute__((visibility("default")))
#endif

/* One message from the host that the library has yet to answer; owned by the host. */
typedef struct TelvoraResponse TelvoraResponse;

/* The library's answer to a message it sent: called once, later, on the host's thread. */
typedef void (*TelvoraReplyCallback)(void* userData, const uint8_t* answer, size_t size);

/* The library's handler of one channel: receives a message from the host and its response. */
typedef void (*TelvoraMessageHandler)(void* userData, const uint8_t* message, size_t size,
                                      TelvoraResponse* response);

typedef struct TelvoraMessenger {
    uint32_t structSize; /* sizeof(TelvoraMessenger) as the host was built */
    void* context;       /* the host's own; passed back to each function */
    /* Sends a message to the host's handler of the channel; callback may be NULL. */
    void (*send)(void* context, const char* channel, const uint8_t* message, size_t size,
                 TelvoraReplyCallback callback, void* userData);
    /* Sets the library's handler of the channel; NULL removes it, and the host then answers
       that channel's messages empty by itself. */
    void (*setHandler)(void* context, const char* channel, TelvoraMessageHandler handler,
                       void* userData);
    /* Answers one message given to a handler; an empty answer means not implemented. */
    void (*respond)(void* context, TelvoraResponse* response, const uint8_t* answer, size_t size);
} TelvoraMessenger;

typedef enum TelvoraSlotKind {
    TELVORA_SLOT_QWIDGET = 1, /* contentSlot is a QWidget* to fill */
    TELVORA_SLOT_HWND = 2     /* contentSlot is the host window's HWND */
} TelvoraSlotKind;

typedef struct TelvoraAppStart {
    uint32_t structSize; /* sizeof(TelvoraAppStart) as the host was built */
    uint32_t abiVersion; /* TELVORA_ENGINE_ABI_VERSION */
    int argc;            /* the arguments after the program path, UTF-8 */
    const char* const* argv;
    const char* assetDirectory; /* UTF-8, absolute */
    int32_t slotKind;           /* a TelvoraSlotKind */
    void* contentSlot;
    const TelvoraMessenger* messenger; /* valid until the process ends */
    /* Called by the library with its content's native window (HWND slots); may be NULL. */
    void (*attachContent)(void* hostContext, void* nativeChild);
    void* hostContext;
} TelvoraAppStart;

/* Answers 0 when the application is up; anything else makes the host end with exit code 1. */
typedef int (*TelvoraAppEntry)(const TelvoraAppStart* start);
typedef void (*TelvoraAppExit)(void);

#ifdef __cplusplus
}
#endif

#endif
