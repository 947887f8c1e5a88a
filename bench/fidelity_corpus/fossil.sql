-- Fossil SCM repository (version control; subset).
-- Source: fossil-scm src/schema.c (zRepositorySchema1, zRepositorySchema2); application_id 252006673
PRAGMA application_id=252006673;
CREATE TABLE blob( rid INTEGER PRIMARY KEY, rcvid INTEGER, size INTEGER, uuid TEXT UNIQUE NOT NULL, content BLOB, CHECK( length(uuid)>=40 AND rid>0 ) );
CREATE TABLE delta( rid INTEGER PRIMARY KEY, srcid INTEGER NOT NULL REFERENCES blob );
CREATE INDEX delta_i1 ON delta(srcid);
CREATE TABLE rcvfrom( rcvid INTEGER PRIMARY KEY, uid INTEGER REFERENCES user, mtime DATETIME, nonce TEXT UNIQUE, ipaddr TEXT );
CREATE TABLE user( uid INTEGER PRIMARY KEY, login TEXT UNIQUE, pw TEXT, cap TEXT, cookie TEXT, ipaddr TEXT, cexpire DATETIME, info TEXT, mtime DATE, photo BLOB, jx TEXT DEFAULT '{}' );
CREATE TABLE config( name TEXT PRIMARY KEY NOT NULL, value CLOB, mtime INTEGER, CHECK( typeof(name)='text' AND length(name)>=1 ) ) WITHOUT ROWID;
CREATE TABLE shun(uuid PRIMARY KEY, mtime INTEGER, scom TEXT) WITHOUT ROWID;
CREATE TABLE private(rid INTEGER PRIMARY KEY);
CREATE TABLE concealed( hash TEXT PRIMARY KEY, mtime INTEGER, content TEXT ) WITHOUT ROWID;
CREATE TABLE filename( fnid INTEGER PRIMARY KEY, name TEXT UNIQUE );
CREATE TABLE mlink( mid INTEGER, fid INTEGER, pmid INTEGER, pid INTEGER, fnid INTEGER REFERENCES filename, pfnid INTEGER, mperm INTEGER, isaux BOOLEAN DEFAULT 0 );
CREATE INDEX mlink_i1 ON mlink(mid);
CREATE INDEX mlink_i2 ON mlink(fnid);
CREATE TABLE plink( pid INTEGER REFERENCES blob, cid INTEGER REFERENCES blob, isprim BOOLEAN, mtime DATETIME, baseid INTEGER REFERENCES blob, UNIQUE(pid, cid) );
CREATE INDEX plink_i2 ON plink(cid,pid);
CREATE TABLE event( type TEXT, mtime DATETIME, objid INTEGER PRIMARY KEY, tagid INTEGER, uid INTEGER REFERENCES user, bgcolor TEXT, euser TEXT, user TEXT, ecomment TEXT, comment TEXT, brief TEXT, omtime DATETIME );
CREATE INDEX event_i1 ON event(mtime);
CREATE TABLE tag( tagid INTEGER PRIMARY KEY, tagname TEXT UNIQUE );
CREATE TABLE tagxref( tagid INTEGER REFERENCES tag, tagtype INTEGER, srcid INTEGER REFERENCES blob, origid INTEGER REFERENCES blob, value TEXT, mtime TIMESTAMP, rid INTEGER REFERENCE blob, UNIQUE(rid, tagid) );
CREATE INDEX tagxref_i1 ON tagxref(tagid, mtime);
CREATE TABLE backlink( target TEXT, srctype INT, srcid INT, mtime TIMESTAMP, UNIQUE(target, srctype, srcid) );
CREATE TABLE leaf(rid INTEGER PRIMARY KEY);
CREATE TABLE phantom( rid INTEGER PRIMARY KEY );
CREATE TABLE unclustered( rid INTEGER PRIMARY KEY );
CREATE TABLE unsent( rid INTEGER PRIMARY KEY );
