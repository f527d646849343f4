-- A small billing database in the layout of the billing product 1 (on MySQL, database "local"):
-- member C100 (张三) on the seat at 127.0.0.1 since @start, the seat at 127.0.0.2 on a temporary
-- card. scripts/run loads it into its private MariaDB with @start set to the cafe time now (ms).
CREATE DATABASE IF NOT EXISTS local CHARACTER SET utf8mb4;
USE local;
DROP TABLE IF EXISTS mem_localmemberbaseinfo, cur_usehistory, cur_user, mem_event, hst_dealrecord;
CREATE TABLE mem_localmemberbaseinfo (UniqueID varchar(30), Score int, Password varchar(80), Realname varchar(120),
  CertificateID varchar(120), Balance decimal(10,2) NULL, level varchar(20), opentm bigint);
INSERT INTO mem_localmemberbaseinfo VALUES ('C100', 88, 'pw-C100', '张三', '110101199001011234', 10, '金卡', @start - 86400000);
CREATE TABLE cur_usehistory (uniqueid varchar(30), IsCurrent int, Ipaddr varchar(30), begintm bigint, clientid varchar(50));
INSERT INTO cur_usehistory VALUES ('C100', 1, '127.0.0.1', @start, 'PC01'), ('T200', 1, '127.0.0.2', @start, 'PC02');
CREATE TABLE cur_user (UniqueID varchar(30), Password varchar(80), realname varchar(120), certificateid varchar(120),
  ClientId varchar(50));
INSERT INTO cur_user VALUES ('C100', 'pw-cur', '张三', '110101199001011234', 'PC01'), ('T200', '', '临时', '', 'PC02');
CREATE TABLE mem_event (uniqueid varchar(30), content text, updatetm bigint, eventtype int);
INSERT INTO mem_event VALUES ('C100', '<rechargeAmount>5000</rechargeAmount> <bountyAmount>500</bountyAmount>', @start, 3);
CREATE TABLE hst_dealrecord (UserUniqueID varchar(30), dealtype int, starttm bigint, endtm bigint, amount bigint);
INSERT INTO hst_dealrecord VALUES ('C100', 5, @start - 86400000, @start - 79200000, 1000);
