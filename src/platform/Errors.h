// SPDX-License-Identifier: GPL-3.0-or-later
// The errors with a message meant for the user, which the default error report shows.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace qm {

// An error with a message meant for the user, as the default error report shows it.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A file could not be created or opened for writing.
class EFCreateError : public Exception
{
public:
    using Exception::Exception;
};

// A write to an open file failed.
class EWriteError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace qm
