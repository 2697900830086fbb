// SPDX-License-Identifier: MIT
#include "port/PortUrl.h"

#include <QRegularExpression>

namespace {

std::optional<PortUrl> Fail(QString *error, const QString &why) {
    if (error) *error = why;
    return std::nullopt;
}

std::optional<quint16> PortNumber(const QString &text) {
    bool ok = false;
    const uint n = text.toUInt(&ok);
    // toUInt takes a sign and spaces; a port number is digits only.
    if (!ok || n < 1 || n > 65535 || text.contains(QRegularExpression(QStringLiteral("[^0-9]")))) return std::nullopt;
    return quint16(n);
}

QString Bracketed(const QString &host) { return host.contains(u':') ? u'[' + host + u']' : host; }

}  // namespace

QHostAddress LoopbackOrAddress(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(host);
}

bool LooksLikePortUrl(const QString &text) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return form.match(text).hasMatch();
}

QString PortUrl::Text() const {
    switch (kind) {
        case Kind::Rfc2217: return QStringLiteral("rfc2217://%1:%2").arg(Bracketed(host)).arg(port);
        case Kind::Tcp: return QStringLiteral("tcp://%1:%2").arg(Bracketed(host)).arg(port);
        case Kind::TcpListen: return QStringLiteral("tcp-listen://%1:%2").arg(Bracketed(host)).arg(port);
        case Kind::Udp:
            return QStringLiteral("udp://%1:%2").arg(Bracketed(host)).arg(port) +
                   (localPort ? QStringLiteral("?local=%1").arg(localPort) : QString());
    }
    return {};
}

std::optional<PortUrl> ParsePortUrl(const QString &text, QString *error) {
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    if (sep <= 0) return Fail(error, QStringLiteral("\"%1\" 不是网络端口地址 (应为 协议://主机:端口)").arg(text));
    const QString scheme = text.left(sep).toLower();
    PortUrl url;
    if (scheme == QLatin1String("rfc2217")) url.kind = PortUrl::Kind::Rfc2217;
    else if (scheme == QLatin1String("tcp")) url.kind = PortUrl::Kind::Tcp;
    else if (scheme == QLatin1String("tcp-listen")) url.kind = PortUrl::Kind::TcpListen;
    else if (scheme == QLatin1String("udp")) url.kind = PortUrl::Kind::Udp;
    else
        return Fail(error, QStringLiteral("协议 \"%1\" 未知 (可用: rfc2217, tcp, tcp-listen, udp)").arg(text.left(sep)));

    QString rest = text.mid(sep + 3);
    QString query;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    if (!query.isEmpty() || text.contains(u'?')) {
        if (url.kind != PortUrl::Kind::Udp)
            return Fail(error, QStringLiteral("参数 \"?%1\" 只用于 udp:// 地址").arg(query));
        if (!query.startsWith(QLatin1String("local=")))
            return Fail(error, QStringLiteral("参数 \"%1\" 未知 (可用: local=端口)").arg(query));
        const auto local = PortNumber(query.mid(6));
        if (!local) return Fail(error, QStringLiteral("本地端口 \"%1\" 无效 (应为 1 到 65535)").arg(query.mid(6)));
        url.localPort = *local;
    }
    if (rest.endsWith(u'/')) rest.chop(1);

    // HOST:PORT, [IPV6]:PORT, or (listening) PORT alone.
    QString host, port;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0) return Fail(error, QStringLiteral("主机 \"%1\" 缺少 \"]\"").arg(rest));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(u':')) return Fail(error, QStringLiteral("主机 \"%1\" 之后缺少 \":端口\"").arg(rest.left(close + 1)));
        port = after.mid(1);
    } else if (const qsizetype colon = rest.lastIndexOf(u':'); colon >= 0) {
        host = rest.left(colon);
        port = rest.mid(colon + 1);
        if (host.contains(u':')) return Fail(error, QStringLiteral("IPv6 地址 \"%1\" 须写在 [ ] 中").arg(host));
    } else if (url.kind == PortUrl::Kind::TcpListen) {
        port = rest;
    } else {
        return Fail(error, QStringLiteral("\"%1\" 缺少端口号 (应为 主机:端口)").arg(rest));
    }
    if (host.isEmpty()) {
        if (url.kind != PortUrl::Kind::TcpListen || rest.startsWith(u'[') || rest.contains(u':'))
            return Fail(error, QStringLiteral("缺少主机名"));
        host = QStringLiteral("127.0.0.1");  // listening beyond this machine must be asked for
    }
    if (host.contains(QRegularExpression(QStringLiteral("[\\s/@]"))))
        return Fail(error, QStringLiteral("主机名 \"%1\" 无效").arg(host));
    // Listening takes an address of this machine, never a name to look up.
    if (url.kind == PortUrl::Kind::TcpListen && LoopbackOrAddress(host).isNull())
        return Fail(error, QStringLiteral("监听地址 \"%1\" 不是 IP 地址 (可用: localhost, 127.0.0.1, 0.0.0.0 ...)").arg(host));
    if (port.isEmpty()) return Fail(error, QStringLiteral("缺少端口号"));
    const auto number = PortNumber(port);
    if (!number) return Fail(error, QStringLiteral("端口号 \"%1\" 无效 (应为 1 到 65535)").arg(port));
    url.host = host;
    url.port = *number;
    return url;
}
