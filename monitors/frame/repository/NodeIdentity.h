// What a computer's NODES row says about it, read from this Linux host:
//   OPERATING_SYSTEM    PRETTY_NAME of /etc/os-release (else NAME and
//                       VERSION, else "Linux"), " Build: " and the kernel
//                       release (uname -r);
//   REGISTERED_COMPANY  the settings hive's "RegisteredOrganization" and
//   REGISTERED_OWNER    "RegisteredOwner" under
//                       "SOFTWARE\Microsoft\Windows NT\CurrentVersion",
//                       empty when absent;
//   NETWORK_DOMAIN      the DNS domain of the host: what follows the first
//                       "." of its fully qualified name (the host name, or
//                       the canonical name it resolves to); empty when none;
//   IP_ADDRESS          the first IPv4 address the host name resolves to,
//                       dotted; empty when it does not resolve.
#pragma once

#include <QString>

namespace tly {

struct TNodeIdentity {
    QString OperatingSystem;
    QString RegisteredCompany;
    QString RegisteredOwner;
    QString NetworkDomain;
    QString IpAddress;
};

TNodeIdentity ReadNodeIdentity();

// The pieces, for tests: the operating-system text of an os-release file's
// text and a kernel release; the domain part of a fully qualified host name.
QString OperatingSystemText(const QString& osRelease, const QString& kernelRelease);
QString DomainOfHostName(const QString& fullyQualifiedName);

// Where the registered company and owner are read, under HKEY_LOCAL_MACHINE.
inline const QString kWindowsCurrentVersionKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");

}  // namespace tly
