#pragma once

// Test support of the Files channel: the listens behind the golden files, a real database, an
// export folder the holder grants, and a channel over them.

#include "app/channels/files/files_channel.h"
#include "app/persistence/database/records.h"
#include "app/persistence/services/persistence_fixture.h"
#include "app/services/folder_access/exports_folder_access.h"
#include "kit/settings/settings.h"
#include "testing/test_values.h"
#include "testing/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>

namespace tunestead::testing {

inline QTimeZone berlin()
{
    return QTimeZone(QByteArrayLiteral("Europe/Berlin"));
}

/// The enrichment types active in the golden files.
inline QList<ChannelType> goldenChannels()
{
    return { ChannelType::deezer, ChannelType::lastfm };
}

inline ServiceEnrichment enrichmentOf(const QUuid &trackID, ChannelType type)
{
    ServiceEnrichment enrichment;
    enrichment.trackID = trackID;
    enrichment.channelID = type;
    enrichment.status = ServiceEnrichmentStatus::completed;
    enrichment.createdAt = utc(2024, 3, 1);
    enrichment.updatedAt = utc(2024, 3, 1);
    return enrichment;
}

/// Four listens of March 2024 (Berlin time), oldest first, that cover what the two formats have
/// to get right: quotes, commas and line feeds in texts, missing genres and artwork, enrichments
/// of one active type but not the other, cells a spreadsheet would run as formulas, a lone
/// carriage return, text beyond ASCII and a fraction of a second in the recognition time.
inline QList<TrackWithContext> goldenListens()
{
    QList<TrackWithContext> listens;

    TrackWithContext full;
    full.track.id = numberedUuid(101);
    full.track.shazamID = QStringLiteral("1440833098");
    full.track.isrc = QStringLiteral("USABC2400001");
    full.track.title = QStringLiteral("Say \"Hello\", World");
    full.track.artist = QStringLiteral("The Band");
    full.track.genre = QStringLiteral("Pop");
    full.track.artworkURL = QUrl(QStringLiteral("https://img.example/art/600x600.jpg"));
    full.track.appleMusicID = QStringLiteral("1440833099");
    full.track.appleMusicURL = QUrl(QStringLiteral("https://music.apple.com/us/song/1440833099"));
    full.track.duration = 215.9;
    full.track.albumTitle = QStringLiteral("Album, Deluxe");
    full.track.firstReleaseDate = QStringLiteral("2019-05-03");
    full.track.firstHeardAt = utc(2024, 3, 5, 10, 15, 30);
    full.listen = { numberedUuid(201), full.track.id, utc(2024, 3, 5, 10, 15, 30, 750) };
    ServiceEnrichment deezer = enrichmentOf(full.track.id, ChannelType::deezer);
    deezer.url = QUrl(QStringLiteral("https://www.deezer.com/track/3135556"));
    deezer.externalID = QStringLiteral("3135556");
    deezer.releaseYear = 2019;
    deezer.albumTitle = QStringLiteral("Album (Deluxe)");
    deezer.artworkURL = QUrl(QStringLiteral("https://cdn.example/cover/1000x1000.jpg"));
    full.enrichments.insert(ChannelType::deezer, deezer);
    ServiceEnrichment lastfm = enrichmentOf(full.track.id, ChannelType::lastfm);
    lastfm.url = QUrl(QStringLiteral("https://www.last.fm/music/The+Band/_/Say+Hello"));
    full.enrichments.insert(ChannelType::lastfm, lastfm);
    // A type that is not active is not exported.
    full.enrichments.insert(ChannelType::spotify, enrichmentOf(full.track.id, ChannelType::spotify));
    full.sentiment = TrackSentiment { full.track.id, SentimentValue::liked, utc(2024, 3, 6) };
    listens.append(full);

    TrackWithContext bare;
    bare.track.id = numberedUuid(102);
    bare.track.title = QStringLiteral("Line one\nLine two");
    bare.track.artist = QStringLiteral("Solo");
    bare.track.firstHeardAt = utc(2024, 3, 12, 8);
    bare.listen = { numberedUuid(202), bare.track.id, utc(2024, 3, 12, 8) };
    listens.append(bare);

    TrackWithContext formulas;
    formulas.track.id = numberedUuid(103);
    formulas.track.shazamID = QStringLiteral("777");
    formulas.track.title = QStringLiteral("=HYPERLINK(\"https://evil.example\",\"x\")");
    formulas.track.artist = QStringLiteral("@handle");
    formulas.track.genre = QStringLiteral("+Plus");
    formulas.track.albumTitle = QStringLiteral("-Live-");
    formulas.track.firstHeardAt = utc(2024, 3, 20, 21);
    formulas.listen = { numberedUuid(203), formulas.track.id, utc(2024, 3, 20, 21) };
    ServiceEnrichment lastfmOnly = enrichmentOf(formulas.track.id, ChannelType::lastfm);
    lastfmOnly.albumTitle = QStringLiteral("=SUM(A1:A9)");
    lastfmOnly.status = ServiceEnrichmentStatus::failed;
    formulas.enrichments.insert(ChannelType::lastfm, lastfmOnly);
    listens.append(formulas);

    TrackWithContext unusual;
    unusual.track.id = numberedUuid(104);
    unusual.track.title = QStringLiteral("Carriage\rReturn");
    unusual.track.artist = QStringLiteral("Café Żółć 東京");
    unusual.track.genre = QStringLiteral("J-Pop");
    unusual.track.duration = 59.999;
    unusual.track.firstReleaseDate = QStringLiteral("n/a");
    unusual.track.firstHeardAt = utc(2024, 3, 31, 21, 59, 59);
    // 23:59:59 on the last day of March in Berlin.
    unusual.listen = { numberedUuid(204), unusual.track.id, utc(2024, 3, 31, 21, 59, 59) };
    listens.append(unusual);

    return listens;
}

inline QByteArray goldenFile(const QString &name)
{
    QFile file(QStringLiteral(TUNESTEAD_FILES_GOLDEN_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing golden file>");
    return file.readAll();
}

/// A Files channel over a real database and a granted export folder, with both formats on and
/// the golden enrichment types active.
class FilesFixture
{
public:
    FilesFixture()
    {
        QDir().mkpath(folder());
        settings->setValue(ExportsFolderAccess::bookmarkSetting(), *ExportsFolderAccess::makeBookmark(folderURL()));
        access = std::make_shared<ExportsFolderAccess>(*settings, FolderChooser::testValue());
    }

    /// No folder is chosen any more.
    void forgetFolder()
    {
        settings->setValue(ExportsFolderAccess::bookmarkSetting(), QString());
        access->restoreBookmark();
    }

    QString folder() const { return m_root.filePath(QStringLiteral("exports")); }
    QUrl folderURL() const { return QUrl::fromLocalFile(folder()); }
    QString path(const QString &name) const { return folder() + QLatin1Char('/') + name; }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArrayLiteral("<no file>");
        return file.readAll();
    }
    void writeFile(const QString &name, const QByteArray &contents) const
    {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(contents);
    }
    /// The names in the export folder, sorted.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }

    FilesChannel::Dependencies dependencies()
    {
        FilesChannel::Dependencies dependencies;
        dependencies.activeEnrichmentChannelTypes = { .fetch = [active = active]() -> QCoro::Task<QList<ChannelType>> {
            // A copy: QCoro would move from what `co_return` names.
            const QList<ChannelType> types = *active;
            co_return types;
        } };
        dependencies.persistence = FilesExportPersistence::live(store.context);
        dependencies.folderAccess = access;
        dependencies.settings = settings.get();
        dependencies.timeZone = [zone = zone] { return *zone; };
        dependencies.saving = { [commit = commit](QSaveFile &file) { return (*commit)(file); } };
        dependencies.fileManager = { .showFolder = [shown = shownFolders](QString folder) { shown->append(folder); } };
        return dependencies;
    }

    FilesChannel channel(TextMap config = { { QStringLiteral("exportJSONL"), QStringLiteral("true") },
                             { QStringLiteral("exportCSV"), QStringLiteral("true") } })
    {
        return FilesChannel(
            ChannelInstanceID(QStringLiteral("files")), QStringLiteral("Files"), std::move(config), dependencies());
    }

    /// Stores the listen with its track, enrichments and like.
    void storeListen(const TrackWithContext &context)
    {
        store.write([context](SQLite::Database &db) {
            records::insert(db, context.track, records::Conflict::replace);
            records::insert(db, context.listen);
            for (const ServiceEnrichment &enrichment : context.enrichments)
                records::insert(db, enrichment, records::Conflict::replace);
            if (context.sentiment)
                records::insert(db, *context.sentiment, records::Conflict::replace);
        });
    }

    /// Marks the golden enrichment types as exported already, so a write appends.
    void recordSignature()
    {
        settings->setValue(FilesChannel::enrichmentSignatureSetting(), FilesChannel::enrichmentSignature(*active));
    }
    std::optional<QString> signature() const
    {
        if (!settings->contains(FilesChannel::enrichmentSignatureSetting().name))
            return std::nullopt;
        return settings->value(FilesChannel::enrichmentSignatureSetting());
    }

    PersistenceFixture store;
    std::unique_ptr<Settings> settings = Settings::createInMemory();
    std::shared_ptr<ExportsFolderAccess> access;
    std::shared_ptr<QList<ChannelType>> active = std::make_shared<QList<ChannelType>>(goldenChannels());
    std::shared_ptr<QStringList> shownFolders = std::make_shared<QStringList>();
    /// The zone whose months the files follow; a test may move it.
    std::shared_ptr<QTimeZone> zone = std::make_shared<QTimeZone>(berlin());
    std::shared_ptr<std::function<bool(QSaveFile &)>> commit
        = std::make_shared<std::function<bool(QSaveFile &)>>([](QSaveFile &file) { return file.commit(); });

private:
    QTemporaryDir m_root;
};

} // namespace tunestead::testing
