// Test helper run as several processes on one queue:
//   mq_probe send <root> <queue> <count> <tag>   sends <count> messages "<tag>:<n>"
//   mq_probe receive <root> <queue>              receives until the queue is
//                                                empty, one body per line
// Exit code 0 when everything went well, 1 on the first failure.
#include "MessageQueue.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: mq_probe send|receive <root> <queue> [count tag]\n");
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString root = QString::fromLocal8Bit(argv[2]);
    tly::MessageQueue::OpenResult opened =
        tly::MessageQueue::Open(QString::fromLocal8Bit(argv[3]), root);
    if (!opened.Queue) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.ErrorText));
        return 1;
    }
    if (command == QLatin1String("send") && argc == 6) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            QString error;
            const QByteArray body = QByteArray(argv[5]) + ':' + QByteArray::number(i);
            if (!opened.Queue->Send(QString(), body, error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
        }
        return 0;
    }
    if (command == QLatin1String("receive")) {
        for (;;) {
            const tly::MessageQueue::ReadResult r = opened.Queue->Receive();
            if (!r.Ok) {
                std::fprintf(stderr, "%s\n", qPrintable(r.ErrorText));
                return 1;
            }
            if (!r.Msg) {
                return 0;
            }
            std::printf("%s\n", r.Msg->Body.constData());
        }
    }
    return 2;
}
