-- Kodi media centre, MyVideos.db (subset).
-- Source: xbmc/xbmc xbmc/video/VideoDatabase.cpp (CreateTables)
CREATE TABLE version (idVersion integer, iCompressCount integer);
CREATE TABLE bookmark ( idBookmark integer primary key, idFile integer, timeInSeconds double, totalTimeInSeconds double, thumbNailImage text, player text, playerState text, type integer);
CREATE TABLE settings ( idFile integer, Deinterlace bool, ViewMode integer,ZoomAmount float, PixelRatio float, VerticalShift float, AudioStream integer, SubtitleStream integer, SubtitleDelay float, SubtitlesOn bool, Brightness float, Contrast float, Gamma float, VolumeAmplification float, AudioDelay float, ResumeTime integer, Sharpness float, NoiseReduction float, NonLinStretch bool, PostProcess bool, ScalingMethod integer, StereoMode integer, StereoInvert bool, VideoStream integer, TonemapMethod integer, TonemapParam float, Orientation integer, CenterMixLevel integer);
CREATE TABLE files ( idFile integer primary key, idPath integer, strFilename text, playCount integer, lastPlayed text, dateAdded text);
CREATE TABLE path ( idPath integer primary key, strPath text, strContent text, strScraper text, strHash text, scanRecursive integer, useFolderNames bool, strSettings text, noUpdate bool, exclude bool, allAudio bool, dateAdded text, idParentPath integer);
CREATE TABLE movie ( idMovie integer primary key, idFile integer, c00 text, c01 text, c02 text, c03 text, c04 text, c05 text, c06 text, c07 text, c08 text, c09 text, c10 text, c11 text, c12 text, c13 text, c14 text, c15 text, c16 text, c17 text, c18 text, c19 text, c20 text, c21 text, c22 text, c23 text, idSet integer, userrating integer, premiered text);
CREATE TABLE actor ( actor_id INTEGER PRIMARY KEY, name TEXT, art_urls TEXT );
CREATE TABLE actor_link(actor_id INTEGER, media_id INTEGER, media_type TEXT, role TEXT, cast_order INTEGER);
CREATE TABLE streamdetails (idFile integer, iStreamType integer, strVideoCodec text, fVideoAspect float, iVideoWidth integer, iVideoHeight integer, strAudioCodec text, iAudioChannels integer, strAudioLanguage text, strSubtitleLanguage text, iVideoDuration integer, strStereoMode text, strVideoLanguage text, strHdrType text);
CREATE UNIQUE INDEX ix_files ON files ( idPath, strFilename );
CREATE UNIQUE INDEX ix_path ON path ( strPath );
CREATE UNIQUE INDEX ix_movie_file_1 ON movie (idFile, idMovie);
CREATE UNIQUE INDEX ix_actor_1 ON actor (name);
CREATE UNIQUE INDEX ix_actor_link_1 ON actor_link (actor_id, media_type, media_id, role);
CREATE INDEX ix_streamdetails ON streamdetails (idFile);
CREATE VIEW movie_view AS SELECT movie.*, files.strFileName AS strFileName, path.strPath AS strPath, files.playCount AS playCount, files.lastPlayed AS lastPlayed FROM movie JOIN files ON files.idFile=movie.idFile JOIN path ON path.idPath=files.idPath;
CREATE TRIGGER delete_movie AFTER DELETE ON movie FOR EACH ROW BEGIN DELETE FROM actor_link WHERE media_id=old.idMovie AND media_type='movie'; END;
