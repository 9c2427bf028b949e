/*
 * Maps a process status to a sound number, and plays a sound file in the background without
 * waiting for its end.
 */
#include "KLT_Sounds.h"

#include "KLT_ProgressObj.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

KLT_U32 VRM_GetProcStatusSoundType(KLT_U32 status)
{
    switch (status) {
    case KLT_PROCESS_READY: return 1;
    case KLT_PROCESS_CANCELED: return 2;
    case KLT_PROCESS_COMPLETED_WITH_ERRORS: return 3;
    case KLT_PROCESS_ABORTED:
    case KLT_PROCESS_FAILED: return 4;
    default: return KLT_NO_ID;
    }
}

int KLT_PlayNotificationSound(const char *file)
{
    if (!file || !*file || !QCoreApplication::instance())
        return 0;
    // Owned by the application, because the sound must outlive this call.
    auto *effect = new QSoundEffect(QCoreApplication::instance());
    effect->setSource(QUrl::fromLocalFile(QString::fromUtf8(file)));
    // The effect deletes itself once it stops; one that is still loading is not playing yet and
    // must stay.
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        if (!effect->isPlaying() && effect->status() != QSoundEffect::Loading)
            effect->deleteLater();
    });
    effect->play();
    return 1;
}
