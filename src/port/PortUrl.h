// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// A serial line reached over the network, named where a device can be.
struct PortUrl {
    enum class Kind { Rfc2217, Tcp, TcpListen, Udp };
    Kind kind = Kind::Tcp;
    QString host;            // for TcpListen: the address listened on
    quint16 port = 0;
    quint16 localPort = 0;   // Udp: where datagrams are received; 0: any

    // The URL in its plain form, as the user wrote it.
    QString Text() const;
    bool operator==(const PortUrl &) const = default;
};

// "localhost" (and names under it) as the loopback address; other hosts as
// given, to be resolved. Null for a name that is not an address.
QHostAddress LoopbackOrAddress(const QString &host);

// The text has the form of a URL (a scheme and "://"), so it is never a device path.
bool LooksLikePortUrl(const QString &text);

// rfc2217://HOST:PORT, tcp://HOST:PORT, tcp-listen://[ADDRESS:]PORT (127.0.0.1
// when no address is given; an IP address or localhost), udp://HOST:PORT[?local=PORT]. An IPv6 host goes
// in brackets. On failure, *error names the part that is wrong.
std::optional<PortUrl> ParsePortUrl(const QString &text, QString *error = nullptr);
