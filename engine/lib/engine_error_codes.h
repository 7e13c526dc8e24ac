// The engine's error codes. The code's high byte gives its group: 8704 + n
// record and position, 8960 + n corruption, 9216 + n reading and writing,
// 9472 + n limits, 9728 + n key and value constraints, 9984 + n definitions
// and locks, 10240 + n table and record locks, 10496 + n rights, 10752 + n
// BLOB fields, 11008 + n operating-system failures, 11264 + n import, export,
// streams and triggers, 11776 + n SQL, 12032 + n version and signature,
// 12288 + n index fields, 13056 + n existence, 14848 + n compression,
// 15872 + n locale support. Messages are in engine/core/engine_errors.cpp.
#pragma once

#include <cstdint>

namespace kormel {

// Gives each engine failure one fixed 16-bit number, which an engine exception carries and callers
// compare against. Shifting a code right by 8 gives its group, and the low byte gives its place
// there: 8706 is 34 * 256 + 2, so group 34, place 2. The constants stand in ascending order with
// gaps between them and no two share a value, so a new one belongs at its numeric place. Being
// constexpr at namespace scope they have internal linkage, which lets several source files include
// the header without clashing definitions.
constexpr uint16_t KORMEL_BOF = 8705;
constexpr uint16_t KORMEL_EOF = 8706;
constexpr uint16_t KORMEL_KEYORRECDELETED = 8708;
constexpr uint16_t KORMEL_NOCURRREC = 8709;
constexpr uint16_t KORMEL_RECNOTFOUND = 8710;
constexpr uint16_t KORMEL_ENDOFBLOB = 8711;
constexpr uint16_t KORMEL_HEADERCORRUPT = 8961;
constexpr uint16_t KORMEL_FILECORRUPT = 8962;
constexpr uint16_t KORMEL_MEMOCORRUPT = 8963;
constexpr uint16_t KORMEL_INDEXCORRUPT = 8965;
constexpr uint16_t KORMEL_READERR = 9217;
constexpr uint16_t KORMEL_WRITEERR = 9218;
constexpr uint16_t KORMEL_RECTOOBIG = 9477;
constexpr uint16_t KORMEL_TABLEFULL = 9479;
constexpr uint16_t KORMEL_DATABASEFULL = 9480;
constexpr uint16_t KORMEL_INTERNALLIMIT = 9482;
constexpr uint16_t KORMEL_INDEXLIMIT = 9487;
constexpr uint16_t KORMEL_FLDLIMIT = 9492;
constexpr uint16_t KORMEL_OPENBLOBLIMIT = 9494;
constexpr uint16_t KORMEL_BLOBLIMIT = 9498;
constexpr uint16_t KORMEL_KEYVIOL = 9729;
constexpr uint16_t KORMEL_MINVALERR = 9730;
constexpr uint16_t KORMEL_MAXVALERR = 9731;
constexpr uint16_t KORMEL_REQDERR = 9732;
constexpr uint16_t KORMEL_OUTOFRANGE = 9985;
constexpr uint16_t KORMEL_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t KORMEL_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t KORMEL_INVALIDFLDTYPE = 10000;
constexpr uint16_t KORMEL_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t KORMEL_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t KORMEL_INVALIDPASSWORD = 10015;
constexpr uint16_t KORMEL_INVALIDINDEXNAME = 10022;
constexpr uint16_t KORMEL_INVALIDIDXDESC = 10023;
constexpr uint16_t KORMEL_INVALIDKEY = 10026;
constexpr uint16_t KORMEL_INDEXEXISTS = 10027;
constexpr uint16_t KORMEL_INVALIDBLOBLEN = 10029;
constexpr uint16_t KORMEL_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t KORMEL_TABLEOPEN = 10031;
constexpr uint16_t KORMEL_INVALIDFIELDNAME = 10038;
constexpr uint16_t KORMEL_NOSUCHFILTER = 10050;
constexpr uint16_t KORMEL_INVALIDFILTER = 10051;
// In the five pairs from here to 10230 the lock code is odd and its unlock partner is the next
// even number. They still lie in group 39 with the definition codes, since 10221 is 9984 + 237.
// The next group begins at 10240, so KORMEL_LOCKED has a different high byte although it also
// concerns locks.
constexpr uint16_t KORMEL_LOCKREADLOCK = 10221;
constexpr uint16_t KORMEL_LOCKREADUNLOCK = 10222;
constexpr uint16_t KORMEL_LOCKWRITELOCK = 10223;
constexpr uint16_t KORMEL_LOCKWRITEUNLOCK = 10224;
constexpr uint16_t KORMEL_READLOCK = 10225;
constexpr uint16_t KORMEL_READUNLOCK = 10226;
constexpr uint16_t KORMEL_WRITELOCK = 10227;
constexpr uint16_t KORMEL_WRITEUNLOCK = 10228;
constexpr uint16_t KORMEL_TRANSLOCK = 10229;
constexpr uint16_t KORMEL_TRANSUNLOCK = 10230;
constexpr uint16_t KORMEL_LOCKED = 10241;
constexpr uint16_t KORMEL_UNLOCKFAILED = 10242;
constexpr uint16_t KORMEL_NEEDEXCLACCESS = 10253;
constexpr uint16_t KORMEL_RECLOCKFAILED = 10258;
constexpr uint16_t KORMEL_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t KORMEL_NOTABLOB = 10753;
// The places in this group are not POSIX errno values: on Linux EMFILE is 24 and EACCES is 13,
// while here they are 11008 + 4 and 11008 + 5. An errno has to be mapped case by case, not added
// to the base.
constexpr uint16_t KORMEL_OSENOENT = 11010;
constexpr uint16_t KORMEL_OSEMFILE = 11012;
constexpr uint16_t KORMEL_OSEACCES = 11013;
constexpr uint16_t KORMEL_OSEBADF = 11014;
constexpr uint16_t KORMEL_OSENOMEM = 11016;
constexpr uint16_t KORMEL_OSENODEV = 11023;
constexpr uint16_t KORMEL_OSENOTSAM = 11025;
// Also the answer for an exception that is not the engine's own, such as a std::runtime_error, so
// this code alone does not prove that the operating system failed.
constexpr uint16_t KORMEL_OSUNKNOWN = 11047;
// The remote codes, 11276 to 11308, share high byte 44 with the import, export, stream and trigger
// codes that follow them. The high byte alone therefore cannot tell the two kinds apart; that
// takes a range check.
constexpr uint16_t KORMEL_REMOTECOMMLOST = 11276;
constexpr uint16_t KORMEL_REMOTEENCRYPTREQ = 11277;
constexpr uint16_t KORMEL_REMOTEUNKNOWN = 11279;
constexpr uint16_t KORMEL_REMOTECONNECT = 11280;
constexpr uint16_t KORMEL_REMOTENOLOGIN = 11281;
constexpr uint16_t KORMEL_REMOTEMAXCONNECT = 11282;
constexpr uint16_t KORMEL_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t KORMEL_REMOTECALLBACK = 11284;
constexpr uint16_t KORMEL_REMOTECALLBACKERR = 11285;
constexpr uint16_t KORMEL_REMOTEVERSION = 11286;
constexpr uint16_t KORMEL_REMOTEINVLOGIN = 11287;
constexpr uint16_t KORMEL_REMOTENOTAUTH = 11288;
constexpr uint16_t KORMEL_REMOTENOTADMIN = 11289;
constexpr uint16_t KORMEL_REMOTEINVUSER = 11290;
constexpr uint16_t KORMEL_REMOTENOUSER = 11291;
constexpr uint16_t KORMEL_REMOTEDUPUSER = 11292;
constexpr uint16_t KORMEL_REMOTEINVDB = 11293;
constexpr uint16_t KORMEL_REMOTENODB = 11294;
constexpr uint16_t KORMEL_REMOTEDUPDB = 11295;
constexpr uint16_t KORMEL_REMOTEINVDBUSER = 11296;
constexpr uint16_t KORMEL_REMOTENODBUSER = 11297;
constexpr uint16_t KORMEL_REMOTEDUPDBUSER = 11298;
constexpr uint16_t KORMEL_REMOTEINVREQUEST = 11308;
constexpr uint16_t KORMEL_IMPORTERROR = 11309;
constexpr uint16_t KORMEL_EXPORTERROR = 11310;
constexpr uint16_t KORMEL_LOADSTREAMERROR = 11312;
constexpr uint16_t KORMEL_SAVESTREAMERROR = 11313;
constexpr uint16_t KORMEL_TRIGGERERROR = 11314;
constexpr uint16_t KORMEL_SQLPARSE = 11949;
constexpr uint16_t KORMEL_SQLEXEC = 11950;
constexpr uint16_t KORMEL_OLDVERSION = 12035;
constexpr uint16_t KORMEL_BADSIGNATURE = 12036;
constexpr uint16_t KORMEL_SEARCHCOLREQD = 12292;
constexpr uint16_t KORMEL_TABLEEXISTS = 13060;
constexpr uint16_t KORMEL_COMPRESS = 15001;
constexpr uint16_t KORMEL_UNCOMPRESS = 15002;
constexpr uint16_t KORMEL_CANNOTLOADLDDRV = 15878;

}  // namespace kormel
