-- The catalog of e-books. Column kinds are chosen so that the programs' statement texts run
-- unchanged: numbers with NUMERIC affinity read back as "3" and "12.5"; EBOOK_SOUND and
-- SOUND_ID are both text, since the sound key is written both bare (1) and quoted ('2').

CREATE TABLE EBOOK_M01 (            -- categories
    EBOOK_KIND_ID   TEXT NOT NULL PRIMARY KEY,
    EBOOK_KIND_DESC TEXT,
    SORT_ID         NUMERIC,
    ENTRY_ID        TEXT,
    ENTRY_DATE      TEXT,
    ENTRY_TIME      TEXT,
    MODIFY_ID       TEXT,
    MODIFY_DATE     TEXT,
    MODIFY_TIME     TEXT
);

CREATE TABLE EBOOK_M02 (            -- e-books
    EBOOK_ID        TEXT NOT NULL PRIMARY KEY,
    EBOOK_NM        TEXT,
    EBOOK_PIC_NUM   NUMERIC,
    EBOOK_KIND_ID   TEXT,
    EBOOK_SOUND     TEXT,
    SORT_ID         NUMERIC,
    EBOOK_PATH      TEXT,
    COPYRIGHT       TEXT,
    ENTRY_ID        TEXT,
    ENTRY_DATE      TEXT,
    ENTRY_TIME      TEXT,
    MODIFY_ID       TEXT,
    MODIFY_DATE     TEXT,
    MODIFY_TIME     TEXT
);
CREATE INDEX EBOOK_M02_KIND ON EBOOK_M02 (EBOOK_KIND_ID);

CREATE TABLE EBOOK_T01 (            -- pictures, one row per page
    EBOOK_ID        TEXT NOT NULL,
    PIC_ID          NUMERIC NOT NULL,
    PIC_NM          TEXT,
    PIC_FILE        TEXT,
    SORT_ID         NUMERIC,
    ENTRY_ID        TEXT,
    ENTRY_DATE      TEXT,
    ENTRY_TIME      TEXT,
    MODIFY_ID       TEXT,
    MODIFY_DATE     TEXT,
    MODIFY_TIME     TEXT,
    PRIMARY KEY (EBOOK_ID, PIC_ID)
);

CREATE TABLE EBOOK_C01 (            -- background sounds, delivered with the installation
    SOUND_ID        TEXT NOT NULL PRIMARY KEY,
    SOUND_NM        TEXT,
    SOUND_FILE      TEXT,
    SORT_ID         NUMERIC
);
